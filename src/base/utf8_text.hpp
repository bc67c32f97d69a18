// UTF-8 checks, the trimming of Unicode white space, and the ASCII case and white-space helpers
// that keys, units and words of closed vocabularies use. Header-only so that the platform layer,
// which sits below the base library, can use it too. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrytide {

namespace detail {

// Decodes one scalar value at `text[at]` and advances `at`; none for an ill-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
[[nodiscard]] inline std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  at += length;
  return value;
}

}  // namespace detail

inline bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!detail::decode_utf8(text, at)) return false;
  }
  return true;
}

// Whether a byte is one of the ASCII digits 0 to 9, whatever the locale.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a scalar value has the Unicode White_Space property.
inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without Unicode white space at either end. Ill-formed bytes are never white space,
// so they stop the trimming where they stand.
inline std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const auto c = detail::decode_utf8(text, next);
    if (!c || !is_white_space(*c)) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const auto c = detail::decode_utf8(text, at);
    if (!c) {
      ++at;
      end = at;
    } else if (!is_white_space(*c)) {
      end = at;
    }
  }
  return text.substr(begin, end - begin);
}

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
