#include "text.hpp"

#include <utility>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace corvanta {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Decodes one character at `position`; advances past it, or past one byte of an invalid
// sequence (which then reads as U+FFFD).
char32_t next_character(std::string_view text, std::size_t& position, bool& valid) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(position);
  valid = true;
  if (lead < 0x80) {
    ++position;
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
  }
  if (length == 0 || position + length > text.size()) {
    // A truncated sequence consumes its valid continuation bytes as one replacement.
    std::size_t end = position + 1;
    if (length != 0) {
      while (end < text.size() && end < position + length && (byte(end) & 0xC0) == 0x80) ++end;
    }
    position = end;
    valid = false;
    return replacement_character;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char continuation = byte(position + i);
    if ((continuation & 0xC0) != 0x80) {
      position += i;
      valid = false;
      return replacement_character;
    }
    value = (value << 6) | (continuation & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    position += 1;
    valid = false;
    return replacement_character;
  }
  position += length;
  return value;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t position = 0;
  bool valid = true;
  while (position < text.size()) {
    next_character(text, position, valid);
    if (!valid) return false;
  }
  return true;
}

std::u32string utf8_characters(std::string_view text) {
  std::u32string characters;
  std::size_t position = 0;
  bool valid = true;
  while (position < text.size()) characters += next_character(text, position, valid);
  return characters;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return utf8_from_characters(utf8_characters(bytes));
}

std::string utf8_from_characters(std::u32string_view characters) {
  std::string out;
  for (char32_t c : characters) append_utf8(out, c);
  return out;
}

std::size_t character_count(std::string_view text) { return utf8_characters(text).size(); }

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  bool valid = true;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_character(text, next, valid)) || !valid) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t position = begin;
  while (position < text.size()) {
    const char32_t c = next_character(text, position, valid);
    if (!valid || !is_unicode_space(c)) end = position;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_unicode_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  std::size_t position = 0;
  bool valid = true;
  while (position < text.size()) {
    const std::size_t start = position;
    const char32_t c = next_character(text, position, valid);
    if (valid && is_unicode_space(c)) {
      if (!current.empty()) pieces.push_back(std::exchange(current, {}));
    } else {
      current.append(text.substr(start, position - start));
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    char a = left[i], b = right[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace corvanta
