// The small text transforms that every page needs: HTML escaping, the percent-encoding of a value
// placed in a link's query, the `hx-vals` attribute value, and the base path that prefixes every
// link behind a reverse proxy. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/html_escape.hpp"

namespace quarrytide {

// Every byte but an ASCII letter, digit, "-", ".", "_", "~" or "/" becomes "%" and two upper-case
// hexadecimal digits ("a&b c" gives "a%26b%20c", "a/b" stays).
void append_query_encoded(std::string& out, std::string_view value);
std::string query_encoded(std::string_view value);

// The value of an `hx-vals` attribute: a JSON object of the pairs in order (`{"kind": "backup"}`),
// each value a JSON string, the whole then HTML-escaped, so that a value holding `"`, `\` or `'`
// still posts valid JSON and cannot end the attribute.
std::string hx_vals(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

}  // namespace quarrytide
