/*
 * Cleans text for terminals byte by byte, and changes case through ICU by converting UTF-8 to
 * UTF-16, mapping, and converting back. Any ICU failure returns the input unchanged, so callers
 * always get text.
 */
#include "base/control_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace quarrytide {

namespace {

// U+FFFD in UTF-8.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

std::string printable_text(std::string_view text, LineFeeds line_feeds) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\t' || (byte == '\n' && line_feeds == LineFeeds::Keep)) {
      result += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      result += replacement;
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      result += replacement;
      ++i;
    } else {
      result += static_cast<char>(byte);
    }
  }
  return result;
}

std::string upper_case_first(std::string_view text) {
  if (text.empty()) return {};
  std::int32_t offset = 0;
  UChar32 code_point = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset,
          static_cast<std::int32_t>(text.size()), code_point);
  // U8_NEXT gives a negative code point for an ill-formed first sequence.
  if (code_point < 0) return std::string(text);
  UChar source[2];
  std::int32_t source_length = 0;
  // The two-unit buffer holds any code point.
  U16_APPEND_UNSAFE(source, source_length, code_point);
  UChar upper[8];
  UErrorCode status = U_ZERO_ERROR;
  // A result longer than eight units is an error, and the text comes back unchanged.
  std::int32_t upper_length = u_strToUpper(upper, 8, source, source_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  // Eight UTF-16 units take at most 24 bytes in UTF-8.
  char bytes[32];
  std::int32_t byte_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(bytes, sizeof bytes, &byte_length, upper, upper_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string result(bytes, static_cast<std::size_t>(byte_length));
  // offset is now the byte length of the first character, so the rest is copied untouched.
  result.append(text.substr(static_cast<std::size_t>(offset)));
  return result;
}

std::string lower_case_text(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t wide_length = 0;
  // Preflight with no buffer: the needed length comes back with U_BUFFER_OVERFLOW_ERROR, which is
  // expected here.
  u_strFromUTF8(nullptr, 0, &wide_length, text.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
  status = U_ZERO_ERROR;
  // A buffer with no room for a terminator yields only a warning, which U_FAILURE does not count.
  u_strFromUTF8(wide.data(), wide_length, nullptr, text.data(), length, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen a text (U+0130 gives two code units): size the result by asking.
  status = U_ZERO_ERROR;
  const std::int32_t lower_length = u_strToLower(nullptr, 0, wide.data(), wide_length, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::u16string lower(static_cast<std::size_t>(lower_length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_length, wide.data(), wide_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::int32_t byte_length = 0;
  status = U_ZERO_ERROR;
  // Sizes the UTF-8 result the same way.
  u_strToUTF8(nullptr, 0, &byte_length, lower.data(), lower_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::string result(static_cast<std::size_t>(byte_length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), byte_length, nullptr, lower.data(), lower_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  return result;
}

}  // namespace quarrytide
