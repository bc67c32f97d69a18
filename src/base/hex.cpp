/*
 * Helpers that turn bytes into lower-case hexadecimal text, take SHA-256 digests through OpenSSL's
 * one-shot EVP_Digest, and hash text with 64-bit FNV-1a; the hexadecimal SHA-256 form chains the
 * digest into the encoder.
 */
#include "base/hex.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace quarrytide {

std::string hex_encode_bytes(std::span<const std::uint8_t> bytes) {
  // Indexed by a nibble, 0 to 15; the array's trailing NUL is never reached. Byte 0xA7 gives 'a'
  // from the high nibble, then '7'.
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

std::string hex_encode_bytes(std::string_view bytes) {
  // Reads the characters as raw bytes, so chars above 0x7F encode by their unsigned value.
  return hex_encode_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  // Hashing memory fails only when OpenSSL cannot allocate its context.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    // Aborts rather than return a partial or zeroed digest.
    std::abort();
  }
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return hex_encode_bytes(sha256_digest(bytes)); }

std::uint64_t fnv1a_64(std::string_view text) {
  // The standard FNV-1a 64-bit offset basis and prime; each byte is XORed in before the multiply,
  // which wraps modulo 2^64.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace quarrytide
