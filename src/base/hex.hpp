// Bytes as lower-case hexadecimal text, the SHA-256 digest that tokens and downloads are
// compared by, and the FNV-1a hash that names lock files.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarrytide {

// Two lower-case digits per byte, high nibble first, nothing between them.
std::string hex_encode_bytes(std::span<const std::uint8_t> bytes);
std::string hex_encode_bytes(std::string_view bytes);

// The SHA-256 digest of `bytes`, and its 64 lower-case hexadecimal digits.
std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// FNV-1a, 64 bits, over the bytes of `text`.
std::uint64_t fnv1a_64(std::string_view text);

}  // namespace quarrytide
