#include "json.hpp"

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace corvanta {

std::optional<nlohmann::json> parse_json_document(std::string_view text) {
  bool too_deep = false;
  // The parser itself keeps no recursion; a value too deep is dropped as it is read and the
  // whole document refused afterwards.
  const auto within_depth = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= max_json_depth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(text, within_depth, false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

std::string json_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_quoted(std::string_view text) { return json_compact(nlohmann::json(std::string(text))); }

std::size_t json_quoted_length(std::string_view text) {
  // Bad sequences are replaced as they are written: such a text is measured by writing it.
  if (!is_valid_utf8(text)) return json_quoted(text).size();
  std::size_t length = 2;
  for (const char c : text) {
    switch (c) {
      case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': length += 2; break;
      default: length += static_cast<unsigned char>(c) < 0x20 ? 6 : 1;
    }
  }
  return length;
}

std::string json_string_content(std::string_view text) {
  std::string quoted = json_quoted(text);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace corvanta
