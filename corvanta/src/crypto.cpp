#include "crypto.hpp"

#include <openssl/evp.h>

#include <cstdlib>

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
