/*
 * Decodes and encodes UTF-8 one character at a time, and builds text helpers on top: replacing
 * invalid sequences, counting characters, and trimming Unicode or ASCII white space from
 * string_views without copying. decode_utf8_at is the shared step. white_space_length_at calls it
 * after a lead-byte filter, and both trims repeat that test, one from each end. The case helpers
 * change only A to Z and leave every other byte as it is.
 */
#include "text/unicode.hpp"

namespace corvanta {

// The offset must be below text.size(), since the lead byte is read unchecked; continuation bytes
// are read only after the length check.
DecodedCharacter decode_utf8_at(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  // An invalid sequence consumes exactly one byte, so the caller retries the next byte as a
  // possible lead.
  const DecodedCharacter invalid{replacement_character, 1, false};
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t minimum = 0;
  // Continuation bytes, C0, C1 and F5 to FF are refused as leads outright; the minimum test below
  // catches the remaining overlong forms, e.g. E0 80 80 gives 0, which is under 0x800.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07u, minimum = 0x10000;
  } else {
    return invalid;
  }
  if (offset + length > text.size()) return invalid;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return invalid;
    code_point = (code_point << 6) | (byte(i) & 0x3Fu);
  }
  // F4 90 80 80 decodes to 0x110000 and fails the upper bound; ED A0 80 decodes to 0xD800, a
  // surrogate.
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return invalid;
  }
  return {code_point, length, true};
}

void append_utf8(std::string& out, char32_t code_point) {
  const auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

std::string utf8_with_replacement(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  // A truncated sequence yields one U+FFFD per byte: E2 82 at the end becomes two replacements,
  // because each failed step advances a single byte.
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decode_utf8_at(text, i);
    if (decoded.valid) {
      out.append(text.substr(i, decoded.length));
    } else {
      append_utf8(out, replacement_character);
    }
    i += decoded.length;
  }
  return out;
}

// Continuation bytes are skipped, so é (two bytes) counts once; in invalid text stray continuation
// bytes count as nothing.
std::size_t count_utf8_characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++count;
  }
  return count;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t white_space_length_at(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return 0;
  const unsigned char lead = static_cast<unsigned char>(text[offset]);
  if (lead < 0x80) return is_unicode_white_space(lead) ? 1 : 0;
  // Only the lead bytes C2, E1, E2 and E3 can start a non-ASCII white-space character.
  if (lead != 0xC2 && lead != 0xE1 && lead != 0xE2 && lead != 0xE3) return 0;
  const auto decoded = decode_utf8_at(text, offset);
  return decoded.valid && is_unicode_white_space(decoded.code_point) ? decoded.length : 0;
}

std::string_view trim_unicode_white_space_start(std::string_view text) {
  std::size_t start = 0;
  while (const auto length = white_space_length_at(text, start)) start += length;
  return text.substr(start);
}

std::string_view trim_unicode_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back over at most three continuation bytes to the lead of the last character; for text
    // ending in U+3000 (E3 80 80), begin lands on E3, and the length 3 equals end - begin, so end
    // moves back by three.
    std::size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0u) == 0x80u && end - begin < 4) {
      --begin;
    }
    // Stops at the first character that is not white space, or whose bytes do not form one
    // complete white-space character.
    if (white_space_length_at(text, begin) != end - begin) break;
    end = begin;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_white_space(std::string_view text) {
  return trim_unicode_white_space_end(trim_unicode_white_space_start(text));
}

std::string_view trim_ascii_white_space(std::string_view text) {
  while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace corvanta
