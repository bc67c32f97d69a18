/*
 * Implements the UTF-8 and ASCII text helpers. decode_utf8_at, steered by the lead_byte table,
 * decides where every character, valid or not, starts and ends; validity checks, lossy decoding,
 * character lists, counting and white-space tests all rely on it, so they agree on repair.
 * append_utf8 does all encoding. ASCII helpers work byte by byte, while unicode_lower hands the
 * text to ICU.
 */
#include "text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

namespace corvanta {

namespace {

// What a lead byte starts: the sequence's length, the bits it contributes and the range its
// first continuation byte must lie in (narrower than 80..BF where that keeps out overlong forms,
// surrogates and values above U+10FFFF).
struct LeadByte {
  std::size_t length = 0;  // 0: the byte starts no sequence
  char32_t bits = 0;
  // The general continuation range; lead_byte narrows it for the first continuation byte only.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

// E0 demands a second byte of A0..BF (no overlong forms), ED 80..9F (no surrogates), F0 90..BF and
// F4 80..8F (nothing above U+10FFFF). C0, C1, F5..FF and the bytes 80..BF start nothing.
LeadByte lead_byte(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, lead & 0x1Fu};
  if (lead == 0xE0) return {3, 0x0, 0xA0};
  if (lead == 0xED) return {3, 0xD, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, lead & 0x0Fu};
  if (lead == 0xF0) return {4, 0x0, 0x90};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, lead & 0x07u};
  if (lead == 0xF4) return {4, 0x4, 0x80, 0x8F};
  return {};
}

}  // namespace

DecodedCharacter decode_utf8_at(std::string_view text, std::size_t offset) {
  // byte(0) is read unchecked, which is why the offset must lie inside the text.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  const LeadByte start = lead_byte(lead);
  // A byte that starts nothing is replaced on its own and consumes one byte.
  if (start.length == 0) return {replacement_character, 1, false};
  char32_t code_point = start.bits;
  for (std::size_t i = 1; i < start.length; ++i) {
    const unsigned char low = i == 1 ? start.second_low : 0x80;
    const unsigned char high = i == 1 ? start.second_high : 0xBF;
    // The bytes taken so far are the maximal subpart: one replacement stands for all of them.
    if (offset + i >= text.size() || byte(i) < low || byte(i) > high) return {replacement_character, i, false};
    // Each continuation byte adds six bits. For "E2 82 AC": 0x2, then (0x2 << 6) | 0x02 = 0x82,
    // then (0x82 << 6) | 0x2C = 0x20AC.
    code_point = (code_point << 6) | (byte(i) & 0x3Fu);
  }
  return {code_point, start.length, true};
}

// The range is chosen by the code point's size. The caller must pass a scalar value no greater
// than U+10FFFF, since nothing here checks it.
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
    // U+1F600 gives F0, 9F, 98, 80.
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedCharacter decoded = decode_utf8_at(text, i);
    if (!decoded.valid) return false;
    i += decoded.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  // Valid input is copied once, without per-character work.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // The slack covers some replacements, each of which writes three bytes (EF BF BD) while possibly
  // consuming one.
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const DecodedCharacter decoded = decode_utf8_at(bytes, i);
    if (decoded.valid) {
      out.append(bytes.substr(i, decoded.length));
    } else {
      append_utf8(out, replacement_character);
    }
    i += decoded.length;
  }
  return out;
}

std::u32string utf8_characters(std::string_view text) {
  std::u32string characters;
  characters.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedCharacter decoded = decode_utf8_at(text, i);
    // An invalid sequence adds one U+FFFD per maximal subpart, matching the lossy decoder.
    characters.push_back(decoded.code_point);
    i += decoded.length;
  }
  return characters;
}

std::string utf8_from_characters(std::u32string_view characters) {
  std::string out;
  out.reserve(characters.size());
  for (const char32_t c : characters) append_utf8(out, c);
  return out;
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    // ASCII bytes skip decoding; other lengths come from decode_utf8_at, so the count equals
    // utf8_characters' size.
    i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_utf8_at(text, i).length;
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
  const auto lead = static_cast<unsigned char>(text[offset]);
  if (lead < 0x80) return is_unicode_white_space(lead) ? 1 : 0;
  // Only the lead bytes C2, E1, E2 and E3 can start a non-ASCII white-space character.
  if (lead != 0xC2 && lead != 0xE1 && lead != 0xE2 && lead != 0xE3) return 0;
  const DecodedCharacter decoded = decode_utf8_at(text, offset);
  // Invalid bytes are never white space, so trimming and splitting keep them.
  return decoded.valid && is_unicode_white_space(decoded.code_point) ? decoded.length : 0;
}

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t start = 0;
  while (const std::size_t length = white_space_length_at(text, start)) start += length;
  return text.substr(start);
}

std::string_view trim_unicode_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0u) == 0x80u && end - begin < 4) --begin;
    // A mismatch ends the trim: either the character there is not white space, or it does not
    // reach exactly to `end`.
    if (white_space_length_at(text, begin) != end - begin) break;
    end = begin;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

std::vector<std::string> split_unicode_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t space = white_space_length_at(text, i)) {
      // exchange hands over the finished piece and leaves current empty for the next one.
      if (!current.empty()) pieces.push_back(std::exchange(current, {}));
      i += space;
      continue;
    }
    // Non-space bytes, invalid ones included, are kept as they stand in the piece.
    const std::size_t length = decode_utf8_at(text, i).length;
    current.append(text.substr(i, length));
    i += length;
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string_view trim_ascii_white_space(std::string_view text) {
  while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (ascii_lower(left[i]) != ascii_lower(right[i])) return false;
  }
  return true;
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale applies no language-specific rules.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace corvanta
