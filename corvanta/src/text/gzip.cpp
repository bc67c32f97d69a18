/*
 * Wraps bytes in a single GZIP member without compressing them: a fixed header, the bytes cut into
 * DEFLATE stored blocks, then the CRC-32 from crc32 and the input length. The CRC table is built
 * at compile time and shared by every call.
 */
#include "text/gzip.hpp"

#include <algorithm>
#include <array>

namespace corvanta {

namespace {

// Entry n is the CRC of byte n alone, built by shifting right and folding in the reflected
// polynomial once per bit.
constexpr std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Low byte first, the order GZIP and DEFLATE use for every multi-byte number.
void put_u16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  static constexpr std::array<std::uint32_t, 256> table = crc_table();
  std::uint32_t c = 0xFFFFFFFFU;
  for (const char byte : bytes) c = table[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

std::string gzip_stored_member(std::string_view bytes) {
  constexpr std::size_t largest_block = 65535;
  std::string out("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10);
  out.reserve(10 + bytes.size() + (bytes.size() / largest_block + 1) * 5 + 8);
  std::string_view rest = bytes;
  // A do-while, so that empty input still yields one block: final flag 1, length 0 and complement
  // 0xFFFF.
  do {
    const std::size_t length = std::min(rest.size(), largest_block);
    const bool last = length == rest.size();
    out += static_cast<char>(last ? 1 : 0);
    put_u16(out, static_cast<std::uint32_t>(length));
    put_u16(out, static_cast<std::uint32_t>(~length & 0xFFFF));
    out.append(rest.substr(0, length));
    rest.remove_prefix(length);
  } while (!rest.empty());
  put_u32(out, crc32(bytes));
  put_u32(out, static_cast<std::uint32_t>(bytes.size() & 0xFFFFFFFFU));
  return out;
}

}  // namespace corvanta
