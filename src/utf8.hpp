// UTF-8 checks for text that comes from outside (child output, file names).
#pragma once

#include <string>
#include <string_view>

namespace quarrytide {

// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, as many replacements as a lossy
// decoder makes (one per maximal ill-formed subpart).
std::string valid_utf8(std::string_view text);

}  // namespace quarrytide
