// A span of time as whole seconds and nanoseconds, wide enough for a server's "wait 10^24
// seconds" (which saturates) and exact for the small pauses of retries. A plain value.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>

namespace corvanta {

struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

  static constexpr Duration from_seconds(std::uint64_t seconds) { return {seconds, 0}; }
  static constexpr Duration from_millis(std::uint64_t millis) {
    return {millis / 1000, static_cast<std::uint32_t>((millis % 1000) * 1'000'000)};
  }
  static constexpr Duration zero() { return {}; }

  constexpr bool is_zero() const { return seconds == 0 && nanoseconds == 0; }
  constexpr double as_seconds_f64() const {
    return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
  }
  // Saturates at the largest count std::chrono can hold (about 292 years).
  constexpr std::chrono::nanoseconds as_chrono() const {
    constexpr std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1'000'000'000 - 1;
    if (seconds > limit) return std::chrono::nanoseconds::max();
    return std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
  }

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

}  // namespace corvanta
