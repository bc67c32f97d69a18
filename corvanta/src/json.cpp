#include "json.hpp"

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace corvanta {

namespace {

// Whether the text opens more than `max_json_depth` arrays and objects at once. Brackets inside
// strings are skipped; a text that is not JSON may be judged either way, as the parse that
// follows refuses it anyway. One pass, so a reply of any size costs time in proportion to it.
bool nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_json_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<nlohmann::json> parse_json_document(std::string_view text) {
  // The depth is checked on its own before a plain parse: nlohmann's parse callback, the other
  // way to bound it, rescans each enclosing container at every value's end, which made a
  // megabyte array of small objects take seconds.
  if (nests_too_deep(text)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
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
