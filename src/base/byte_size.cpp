/*
 * Formats a byte count: plain bytes below 1024, else one decimal in the largest fitting binary
 * unit, with the point swapped for the current language's separator.
 */
#include "base/byte_size.hpp"

#include <fmt/format.h>

#include "base/i18n.hpp"

namespace quarrytide {

std::string byte_size_text(std::uint64_t bytes) {
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes);
  int unit = 0;
  double divisor = 1024.0;
  // Whole-unit test: 1536 bytes gives 1536 / 1024 = 1, so it stays at KiB and reads 1.5 KiB; the
  // loop stops at EiB.
  while (unit < 5 && bytes / static_cast<std::uint64_t>(divisor) >= 1024) {
    divisor *= 1024.0;
    ++unit;
  }
  std::string text = fmt::format("{:.1f} {}", static_cast<double>(bytes) / divisor, units[unit]);
  // The current language's decimal separator in place of the point.
  constexpr std::string_view separator_key = "number-decimal-separator";
  const std::string separator = message_text(separator_key);
  const auto point = text.find('.');
  if (point != std::string::npos && !separator.empty() && separator != separator_key) text.replace(point, 1, separator);
  return text;
}

}  // namespace quarrytide
