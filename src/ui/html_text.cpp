/*
 * Percent-encodes query values with slashes kept, and builds `hx-vals` JSON objects pair by pair,
 * each key and value dumped as a JSON string, with the whole object then escaped for an HTML
 * attribute.
 */
#include "ui/html_text.hpp"

#include "base/json.hpp"
#include "base/percent_encoding.hpp"

namespace quarrytide {

void append_query_encoded(std::string& out, std::string_view value) {
  append_percent_encoded(out, value, Slashes::Kept);
}

std::string query_encoded(std::string_view value) {
  std::string out;
  append_query_encoded(out, value);
  return out;
}

std::string hx_vals(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string json = "{";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) json += ", ";
    // The replace handler turns invalid UTF-8 into the replacement character instead of throwing.
    json += Json(std::string(pairs[i].first)).dump(-1, ' ', false, Json::error_handler_t::replace);
    json += ": ";
    json += Json(std::string(pairs[i].second)).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  json += '}';
  return html_escaped(json);
}

}  // namespace quarrytide
