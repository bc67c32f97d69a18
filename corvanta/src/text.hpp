// UTF-8 texts as the library reads them from users and services: validity, lossy decoding,
// characters (Unicode scalar values) and white space, plus the ASCII case and trimming rules that
// URLs and options use. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

[[nodiscard]] bool is_valid_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);
// The characters of a valid (or lossily decoded) text.
[[nodiscard]] std::u32string utf8_characters(std::string_view text);
[[nodiscard]] std::string utf8_from_characters(std::u32string_view characters);
[[nodiscard]] std::size_t character_count(std::string_view text);

[[nodiscard]] bool is_unicode_space(char32_t character);
// Removes leading and trailing Unicode white space.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);
// Cuts at runs of Unicode white space; no empty pieces.
[[nodiscard]] std::vector<std::string> split_unicode_space(std::string_view text);

[[nodiscard]] std::string ascii_lower(std::string_view text);
// Full Unicode lower-casing (for example "İ" becomes "i̇").
[[nodiscard]] std::string unicode_lower(std::string_view text);
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view left, std::string_view right);

}  // namespace corvanta
