// A span of time as whole seconds and nanoseconds, wide enough for a server's "wait 10^24
// seconds" (which saturates) and exact for the small pauses of retries; its conversions to the
// 100-nanosecond ticks of the library's clock and to std::chrono, and deadlines that saturate
// instead of overflowing. Plain values.
#pragma once

#include <algorithm>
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
  // A negative span counts as none.
  static constexpr Duration from_chrono(std::chrono::nanoseconds span) {
    const auto nanos = std::max(span.count(), std::chrono::nanoseconds::rep{0});
    return {static_cast<std::uint64_t>(nanos / 1'000'000'000), static_cast<std::uint32_t>(nanos % 1'000'000'000)};
  }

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

// The library's clock (`Environment::now_filetime`) counts 100-nanosecond ticks.
inline constexpr std::uint64_t ticks_per_second = 10'000'000;

[[nodiscard]] constexpr Duration duration_of_ticks(std::uint64_t ticks) {
  return {ticks / ticks_per_second, static_cast<std::uint32_t>((ticks % ticks_per_second) * 100)};
}

// Whole ticks, rounded down; saturates at the largest count.
[[nodiscard]] constexpr std::uint64_t ticks_of(Duration duration) {
  constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  if (duration.seconds > (limit - duration.nanoseconds / 100) / ticks_per_second) return limit;
  return duration.seconds * ticks_per_second + duration.nanoseconds / 100;
}

// `now` plus the duration, or the clock's last instant when the sum would not fit.
template <typename TimePoint>
[[nodiscard]] constexpr TimePoint saturating_deadline(TimePoint now, Duration duration) {
  const auto span = std::chrono::duration_cast<typename TimePoint::duration>(duration.as_chrono());
  if (now > TimePoint::max() - span) return TimePoint::max();
  return now + span;
}

}  // namespace corvanta
