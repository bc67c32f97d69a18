// Instants and the clock. A `Timestamp` is whole seconds since the Unix epoch and nanoseconds of
// the same sign, always normalised. Logic takes its time from an injected `Clock` (the state
// store carries one) and never reads the system clock itself, so tests can move time by hand.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace quarrytide {

struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;  // same sign as `seconds`, |nanoseconds| < 1e9

  // Brings the nanoseconds into range and under the sign of the seconds.
  static Timestamp normalised(std::int64_t seconds, std::int64_t nanoseconds);
  std::int64_t milliseconds() const { return seconds * 1000 + nanoseconds / 1'000'000; }

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

Timestamp operator+(Timestamp instant, std::chrono::nanoseconds span);
Timestamp operator-(Timestamp instant, std::chrono::nanoseconds span);
// The difference as nanoseconds (about 292 years either way).
std::chrono::nanoseconds operator-(Timestamp later, Timestamp earlier);

// The wall-clock and wait interface of the state store and everything that schedules.
class Clock {
 public:
  virtual ~Clock() = default;

  // The current wall-clock time.
  virtual Timestamp clock_now() const = 0;

  // A reading of a clock that never jumps, for measuring spans; only differences mean anything.
  // By default the wall-clock time, which is what a clock moved by hand wants.
  virtual std::chrono::nanoseconds monotonic_now() const { return clock_now() - Timestamp{}; }

  // Waits until `condition` holds, `stop` is requested or `duration` has passed on the monotonic
  // clock, re-testing the condition whenever the process signal wakes its waiters. The caller
  // checks its condition again afterwards.
  virtual void elapsed_since_instant(std::chrono::nanoseconds duration, std::stop_token stop,
                                     const std::function<bool()>& condition) const = 0;
};

// The system's precise real-time clock; holds no state.
class SystemClock final : public Clock {
 public:
  Timestamp clock_now() const override;
  std::chrono::nanoseconds monotonic_now() const override;
  void elapsed_since_instant(std::chrono::nanoseconds duration, std::stop_token stop,
                             const std::function<bool()>& condition) const override;
};

std::shared_ptr<const Clock> system_clock();

}  // namespace quarrytide
