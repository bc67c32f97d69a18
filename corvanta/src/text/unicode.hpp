#pragma once
// UTF-8 reading and writing, the Unicode White_Space set and ASCII case helpers shared by the
// URL reader, the HTTP head reader and the body converters. Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "text.hpp"  // is_valid_utf8, equals_ignoring_ascii_case

namespace corvanta {

inline constexpr char32_t replacement_character = U'\uFFFD';

// One decoded character: its code point (U+FFFD for an invalid sequence) and how many bytes it
// took (at least 1, so a loop over a text always advances).
struct DecodedCharacter {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

[[nodiscard]] DecodedCharacter decode_utf8_at(std::string_view text, std::size_t offset);
void append_utf8(std::string& out, char32_t code_point);
// The text with each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_with_replacement(std::string_view text);
// Number of characters (Unicode scalar values) of valid UTF-8: bytes that are not continuations.
[[nodiscard]] std::size_t count_utf8_characters(std::string_view text);

// The Unicode White_Space property (25 code points).
[[nodiscard]] bool is_unicode_white_space(char32_t code_point);
// Length in bytes of the white-space character at `offset`, or 0 when there is none.
[[nodiscard]] std::size_t white_space_length_at(std::string_view text, std::size_t offset);
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);
[[nodiscard]] std::string_view trim_unicode_white_space_start(std::string_view text);
[[nodiscard]] std::string_view trim_unicode_white_space_end(std::string_view text);

// ASCII white space as most protocols mean it: tab, line feed, vertical tab, form feed,
// carriage return and space.
[[nodiscard]] constexpr bool is_ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
[[nodiscard]] std::string_view trim_ascii_white_space(std::string_view text);
[[nodiscard]] constexpr bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
[[nodiscard]] std::string ascii_uppercase(std::string_view text);
// Whether every byte is below 0x80.
[[nodiscard]] bool is_ascii(std::string_view text);

}  // namespace corvanta
