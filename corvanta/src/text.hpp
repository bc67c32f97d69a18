// UTF-8 texts as the library reads them from users, services and the network: decoding with
// repair, validity, characters (Unicode scalar values) and white space, plus the ASCII case and
// trimming rules that URLs, protocols and options use. Every routine of the library that reads
// UTF-8 goes through `decode_utf8_at`, so all of them repair and count a broken text alike.
// Pure functions, safe from any thread.
//
// Repair follows the "maximal subpart" rule of the Unicode standard (the WHATWG decoder's):
// a lead byte with the continuation bytes that may still follow it, cut short by a byte that
// cannot, becomes one U+FFFD; a byte that can begin nothing becomes one U+FFFD of its own. So
// "61 E2 82 62" reads as "a", U+FFFD, "b", and an encoded surrogate "ED A0 80" as three U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

inline constexpr char32_t replacement_character = U'\uFFFD';

// One decoded character: its code point (U+FFFD for an invalid sequence) and how many bytes it
// took (at least 1, so a loop over a text always advances).
struct DecodedCharacter {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// The character at `offset`, which must lie inside the text.
[[nodiscard]] DecodedCharacter decode_utf8_at(std::string_view text, std::size_t offset);
void append_utf8(std::string& out, char32_t code_point);

[[nodiscard]] bool is_valid_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);
// The characters of the text, decoded as `decode_utf8_lossy` does.
[[nodiscard]] std::u32string utf8_characters(std::string_view text);
[[nodiscard]] std::string utf8_from_characters(std::u32string_view characters);
// How many characters `utf8_characters` gives, without building them.
[[nodiscard]] std::size_t character_count(std::string_view text);

// The Unicode White_Space property (25 code points).
[[nodiscard]] bool is_unicode_white_space(char32_t code_point);
// Length in bytes of the white-space character at `offset`, or 0 when there is none.
[[nodiscard]] std::size_t white_space_length_at(std::string_view text, std::size_t offset);
// Removes leading and trailing Unicode white space (invalid bytes are never white space).
[[nodiscard]] std::string_view trim_unicode(std::string_view text);
[[nodiscard]] std::string_view trim_unicode_start(std::string_view text);
[[nodiscard]] std::string_view trim_unicode_end(std::string_view text);
// Cuts at runs of Unicode white space; no empty pieces.
[[nodiscard]] std::vector<std::string> split_unicode_space(std::string_view text);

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
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);
// Whether every byte is below 0x80.
[[nodiscard]] bool is_ascii(std::string_view text);
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view left, std::string_view right);
// Full Unicode lower-casing (for example "İ" becomes "i̇").
[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace corvanta
