/*
 * Hashing, message authentication, encryption and hex helpers over byte strings. SHA-256, both
 * HMACs and AES-256-CBC call OpenSSL, while MD5 is computed here with constants built from the
 * sine function on first use. Digests come back as fixed-size arrays, and hex_encode turns any
 * bytes into lowercase hex text.
 */
#include "crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace corvanta {

namespace {

// count must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; every entry
// of shifts is inside that range.
constexpr std::uint32_t rotate_left(std::uint32_t value, unsigned count) {
  return (value << count) | (value >> (32 - count));
}

// The additive constants: the integer part of 2^32 * |sin(i)| for i = 1 to 64.
std::array<std::uint32_t, 64> md5_constants() {
  std::array<std::uint32_t, 64> constants{};
  for (std::size_t i = 0; i < constants.size(); ++i) {
    // Computed in double precision once, on the first md5_digest call.
    constants[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
  }
  return constants;
}

}  // namespace

std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // The written length is not read; a SHA-256 digest always fills the 32 bytes.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::array<std::uint8_t, 16> md5_digest(std::string_view bytes) {
  static const std::array<std::uint32_t, 64> constants = md5_constants();
  // Left-rotation amounts for the 64 steps, one row of four repeating values per round.
  static constexpr unsigned shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                          5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                          4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                          6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
  const std::uint64_t bit_length = static_cast<std::uint64_t>(bytes.size()) * 8;
  // Padding is one 0x80 byte, then zeros up to 56 mod 64, then the bit length as 8 little-endian
  // bytes. A 3-byte input fills one 64-byte block; a 56-byte input passes 56 with its 0x80 byte
  // and needs two blocks.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (unsigned i = 0; i < 8; ++i) message.push_back(static_cast<std::uint8_t>(bit_length >> (8 * i)));

  std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t words[16];
    for (std::size_t i = 0; i < 16; ++i) {
      const std::uint8_t* p = &message[block + i * 4];
      // Message words are read little-endian.
      words[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
      std::uint32_t f = 0;
      unsigned g = 0;
      // Each quarter of the 64 steps uses its own mixing function and its own order of message
      // words.
      if (i < 16) {
        f = (b & c) | (~b & d), g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d, g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d), g = (7 * i) % 16;
      }
      const std::uint32_t next = d;
      d = c;
      c = b;
      b = b + rotate_left(a + f + constants[i] + words[g], shifts[i]);
      a = next;
    }
    // Each block's result is added into the running state.
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
  }
  std::array<std::uint8_t, 16> digest{};
  // The digest is the four state words, each written little-endian.
  for (unsigned i = 0; i < 16; ++i) digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
  return digest;
}

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view bytes) {
  std::array<std::uint8_t, 32> tag{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), tag.data(), &length);
  return tag;
}

std::string aes256_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view plaintext) {
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                &EVP_CIPHER_CTX_free);
  // Leaves room for one extra block, since CBC with the default padding adds 1 to 16 bytes.
  std::string out(plaintext.size() + 16, '\0');
  int written = 0;
  int last = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  // With a 32-byte key and a 16-byte vector these calls fail only when memory runs out.
  if (!context || key.size() != 32 || iv.size() != 16 ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
      EVP_EncryptUpdate(context.get(), target, &written, in, static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), target + written, &last) != 1) {
    // Any failure ends the process instead of returning partial ciphertext.
    std::abort();
  }
  // Keeps only the bytes that the update and final calls wrote: 20 bytes of plaintext give 32.
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

std::array<std::uint8_t, 16> hmac_md5(std::string_view key, std::string_view data) {
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest.data(), &length);
  return digest;
}

std::string hex_encode(std::string_view bytes) {
  // Each byte becomes two lowercase characters, high nibble first: 0x3f becomes "3f".
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
  }
  return out;
}

}  // namespace corvanta
