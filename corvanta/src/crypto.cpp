#include "crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <memory>

namespace corvanta {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> evp_digest(std::string_view bytes, const EVP_MD* algorithm) {
  std::array<std::uint8_t, N> digest{};
  unsigned int length = 0;
  // Fails only when the algorithm is missing from the crypto library, which the build rules out.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, algorithm, nullptr) != 1 || length != N) {
    std::abort();
  }
  return digest;
}

}  // namespace

std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes) { return evp_digest<32>(bytes, EVP_sha256()); }

std::array<std::uint8_t, 16> md5_digest(std::string_view bytes) { return evp_digest<16>(bytes, EVP_md5()); }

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
    std::abort();
  }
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
