// The library's one way to read and write JSON (nlohmann's value model underneath). Documents
// from outside — store files, service answers — are read with `parse_json_document`, which
// refuses a nesting deeper than `max_json_depth`, so that no later walk over a value (writing,
// comparing, copying) can recurse off the stack. JSON is written compact, and invalid UTF-8 in a
// string is written as U+FFFD, one for each maximal subpart as `decode_utf8_lossy` repairs it:
// no writer of the library lets invalid UTF-8 through into JSON. Pure; any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace corvanta {

inline constexpr std::size_t max_json_depth = 128;

// None for a text that is not one JSON value, or one nested deeper than `max_json_depth`
// (arrays and objects count a level each). A repeated key keeps its last value.
[[nodiscard]] std::optional<nlohmann::json> parse_json_document(std::string_view text);

// An error reply read only as far as its reader needs: for an object, an object that holds only
// the members named (a repeated name keeps its last value); null for any other JSON value; none
// where `parse_json_document` refuses the text. The rest of the reply is checked as it streams
// by but never built, so that a reply near the body limit costs little more than its own size.
[[nodiscard]] std::optional<nlohmann::json> read_json_members(std::string_view text,
                                                              std::initializer_list<std::string_view> names);

[[nodiscard]] std::string json_compact(const nlohmann::json& value);
// A JSON string literal of the text, quotation marks included.
[[nodiscard]] std::string json_quoted(std::string_view text);
// The length of `json_quoted(text)`, counted without writing it where the text is valid UTF-8.
[[nodiscard]] std::size_t json_quoted_length(std::string_view text);
// The same without the quotation marks, for filling a placeholder inside a string.
[[nodiscard]] std::string json_string_content(std::string_view text);

}  // namespace corvanta
