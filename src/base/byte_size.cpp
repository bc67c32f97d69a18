#include "base/byte_size.hpp"

#include <fmt/format.h>

namespace quarrytide {

std::string byte_size_text(std::uint64_t bytes) {
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes);
  int unit = 0;
  double divisor = 1024.0;
  while (unit < 5 && bytes / static_cast<std::uint64_t>(divisor) >= 1024) {
    divisor *= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", static_cast<double>(bytes) / divisor, units[unit]);
}

}  // namespace quarrytide
