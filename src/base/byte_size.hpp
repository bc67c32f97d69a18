// Byte counts as text in binary units: "512 B", "1.0 KiB", "1.2 GiB".
#pragma once

#include <cstdint>
#include <string>

namespace quarrytide {

// Below 1024 the number and "B"; else divided by the largest power of 1024 not above it, one
// decimal (written with the current language's separator), and KiB, MiB, GiB, TiB, PiB or EiB.
std::string byte_size_text(std::uint64_t bytes);

}  // namespace quarrytide
