// Percent-encoding of text for links and URIs: every byte but the unreserved ones (letters,
// digits, "-", ".", "_", "~") becomes "%" and two upper-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace quarrytide {

// Whether "/" stays as it is: a path keeps its folders, one path segment encodes them.
enum class Slashes { Encoded, Kept };

void append_percent_encoded(std::string& out, std::string_view value, Slashes slashes);
std::string percent_encoded(std::string_view value, Slashes slashes);

}  // namespace quarrytide
