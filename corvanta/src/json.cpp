#include "json.hpp"

#include <nlohmann/json.hpp>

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

std::string json_string_content(std::string_view text) {
  std::string quoted = json_quoted(text);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace corvanta
