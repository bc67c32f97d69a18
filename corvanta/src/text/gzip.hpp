#pragma once
// A GZIP member (RFC 1952) whose DEFLATE data (RFC 1951) holds stored blocks only, and the CRC-32
// it ends with: the wrapping of Pushover's encrypted texts, which needs no compression. Pure; any
// thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta {

// CRC-32 as GZIP and PNG use it (reflected polynomial 0xEDB88320).
[[nodiscard]] std::uint32_t crc32(std::string_view bytes);

// The 10-byte header (no name, no time, operating system 255), the bytes in stored blocks of at
// most 65,535 bytes (one empty last block for no bytes), the CRC-32 and the length modulo 2^32.
[[nodiscard]] std::string gzip_stored_member(std::string_view bytes);

}  // namespace corvanta
