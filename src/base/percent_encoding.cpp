/*
 * Percent-encodes bytes. Each unreserved ASCII byte, and "/" with Slashes::Kept, is copied. Every
 * other byte, each byte of a multi-byte UTF-8 character included, becomes "%" and two upper-case
 * hex digits.
 */
#include "base/percent_encoding.hpp"

namespace quarrytide {

namespace {

bool is_unreserved(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

void append_percent_encoded(std::string& out, std::string_view value, Slashes slashes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (unsigned char byte : value) {
    if (is_unreserved(byte) || (byte == '/' && slashes == Slashes::Kept)) {
      out += static_cast<char>(byte);
    } else {
      out += '%';
      // High nibble first, then low: a space (0x20) gives "%20", and "/" with Slashes::Encoded
      // gives "%2F".
      out += digits[byte >> 4];
      out += digits[byte & 0x0F];
    }
  }
}

std::string percent_encoded(std::string_view value, Slashes slashes) {
  std::string out;
  append_percent_encoded(out, value, slashes);
  return out;
}

}  // namespace quarrytide
