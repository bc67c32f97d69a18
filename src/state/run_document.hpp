// The layout upgrades of stored run documents, on the document's JSON tree. Private to the state
// module; the readers apply `upgrade_run_document` before they read any member.
#pragma once

#include "state/record_json.hpp"

namespace quarrytide::detail {

// Applies the upgrades that the document's "version" calls for: 0 or no usable version from the
// first, 1 from the second, 2 or above none. "version" itself is left as it is.
void upgrade_run_document(json& document);

// Layout 0 to 1: the request's capitalised variant names ("TestRestore") in kebab case.
void upgrade_request_v1(json& document);

// Layout 1 to 2: a prune's or check's single repository (a string, or an array led by a string)
// becomes a list of one.
void upgrade_request_v2(json& document);

// A string becomes its kebab case; an object of one member has its key put in kebab case and
// gives that member's value. Anything else is unchanged and gives nothing.
json* kebab_variant(json& value);

}  // namespace quarrytide::detail
