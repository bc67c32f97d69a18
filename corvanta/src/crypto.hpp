// The digests and ciphers the library needs: SHA-256 for store namespaces and icon names, MD5 and
// HMAC-MD5 for the mail service's logins, HMAC-SHA256 and AES-256-CBC for Pushover's end-to-end
// encrypted texts, with the hexadecimal form of bytes. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta {

[[nodiscard]] std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes);
// MD5 as RFC 1321 defines it.
[[nodiscard]] std::array<std::uint8_t, 16> md5_digest(std::string_view bytes);
// HMAC-SHA256 (RFC 2104).
[[nodiscard]] std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view bytes);
// AES-256 in CBC mode with PKCS#7 padding; `key` must hold 32 bytes and `iv` 16.
[[nodiscard]] std::string aes256_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view plaintext);
// HMAC-MD5 (RFC 2104) of `data` under `key`; a key longer than 64 bytes is hashed first.
[[nodiscard]] std::array<std::uint8_t, 16> hmac_md5(std::string_view key, std::string_view data);
// Lower-case hexadecimal, two digits a byte.
[[nodiscard]] std::string hex_encode(std::string_view bytes);
template <std::size_t N>
[[nodiscard]] std::string hex_encode(const std::array<std::uint8_t, N>& bytes) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

}  // namespace corvanta
