// A one-shot timer of the wall clock: it fires at an absolute UTC instant, so a wait for it ends
// on time after the computer slept, and a change of the system clock ends it too (the caller then
// looks at the clock again). It never wakes a sleeping computer. The descriptor becomes readable
// when the timer fires; `reached` tells whether it did. One owner; move-only.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

// An instant as seconds and nanoseconds since the Unix epoch, the nanoseconds of the same sign
// as the seconds (as the base's `Timestamp` holds them).
struct WallClockInstant {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
};

class WallClockTimer {
 public:
  // A timer armed for `due`. An instant before 1970 is armed at the epoch's first nanosecond:
  // it has passed, so the timer fires at once.
  [[nodiscard]] static std::expected<WallClockTimer, std::error_code> arm(WallClockInstant due);

  // Readable once the timer fired or the clock was set; for a poll or a reactor.
  int descriptor() const { return fd_.get(); }

  // Takes the timer's state without blocking: true when it fired. A change of the system clock
  // counts as reached too, so that the caller recomputes its due time from the new clock. False
  // when it has not fired yet (a wake-up without cause).
  [[nodiscard]] std::expected<bool, std::error_code> reached();

 private:
  explicit WallClockTimer(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

}  // namespace quarrytide::sys
