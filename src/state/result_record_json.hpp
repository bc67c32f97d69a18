// The reader of a stored `ResultRecord`, for the module's document readers (run documents and
// the ledger); `detail::result_record_json` writes it.
#pragma once

#include "base/json.hpp"
#include "runs/result_record_json.hpp"
#include "runs/run_result.hpp"
#include "state/record_json.hpp"

namespace quarrytide::detail {

// An object with a `level` (its word, or a map of that one word with null) and a string `text`;
// `subject` is a string or null; every other member goes into `details`. Fails with the JSON
// reader's error.
[[nodiscard]] Read<ResultRecord> parse_result_record(const Json& value);

}  // namespace quarrytide::detail
