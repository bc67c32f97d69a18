// UTF-8 checks, the trimming of Unicode white space, and the ASCII case and white-space helpers
// that keys, units and words of closed vocabularies use. The decoder, the validity check and the
// trimming live in the platform layer, which sits below the base library and needs them too; they
// are named here as well. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/utf8_scan.hpp"

namespace quarrytide {

namespace detail {
using sys::decode_utf8;
}  // namespace detail

using sys::is_valid_utf8;
using sys::is_white_space;
using sys::trim_white_space;

// Whether a byte is one of the ASCII digits 0 to 9, whatever the locale.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `text` with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart
// (as lossy decoders do). Defined in the base library, not in this header.
std::string valid_utf8(std::string_view text);

// ASCII letters to lower case; every other byte (UTF-8 sequences included) stays as it is.
[[nodiscard]] constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

// The text without ASCII white space (space, tab, line feed, carriage return, vertical tab, form
// feed) at either end.
[[nodiscard]] inline std::string_view trim_ascii_white_space(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Whether a text counts as set: something other than white space is in it.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Appends the code point's UTF-8 bytes; a surrogate or a value past U+10FFFF as U+FFFD.
inline void append_utf8(std::string& out, std::uint32_t code_point) {
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) code_point = 0xFFFD;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace quarrytide
