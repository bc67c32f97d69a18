/*
 * Encodes with OpenSSL's EVP_EncodeBlock and decodes by hand. The decoder accepts only padded
 * standard-alphabet text whose length is a multiple of four, with '=' allowed only as the last one
 * or two characters.
 */
#include "text/base64.hpp"

#include <openssl/evp.h>

#include <cstdint>

namespace corvanta {

std::string base64_encode(std::string_view bytes) {
  // Four characters per started three-byte group, plus the NUL that EVP_EncodeBlock appends. For
  // example, 5 bytes need 9, then the buffer is cut to the 8 written.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // An empty text passes both tests and decodes to an empty result.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::uint32_t value = 0;
    if (c >= 'A' && c <= 'Z') value = static_cast<std::uint32_t>(c - 'A');
    else if (c >= 'a' && c <= 'z') value = static_cast<std::uint32_t>(c - 'a' + 26);
    else if (c >= '0' && c <= '9') value = static_cast<std::uint32_t>(c - '0' + 52);
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c != '=' || i < text.size() - padding) return std::nullopt;
    // '=' adds six zero bits. For "TQ==", group is 0x4D0000, giving 4D 00 00, and dropping the two
    // padding bytes leaves "M".
    group = group << 6 | value;
    if (i % 4 == 3) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8 & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
    }
  }
  out.resize(out.size() - padding);
  return out;
}

}  // namespace corvanta
