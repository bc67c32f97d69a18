#include "sys/wall_clock_timer.hpp"

#include <errno.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

#include "sys/last_error.hpp"

namespace quarrytide::sys {

namespace {

// The kernel wants the nanoseconds in [0, 1e9) and refuses negative seconds; an all-zero value
// would disarm the timer instead of arming it, so the earliest instant is one nanosecond.
timespec kernel_instant(WallClockInstant due) {
  std::int64_t seconds = due.seconds;
  std::int64_t nanoseconds = due.nanoseconds;
  if (nanoseconds < 0) {
    seconds -= 1;
    nanoseconds += 1'000'000'000;
  }
  if (seconds < 0 || (seconds == 0 && nanoseconds == 0)) return {0, 1};
  return {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
}

}  // namespace

std::expected<WallClockTimer, std::error_code> WallClockTimer::arm(WallClockInstant due) {
  UniqueFd fd(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!fd.valid()) return std::unexpected(last_error());
  itimerspec value{};
  value.it_value = kernel_instant(due);
  // Without the cancel flag a clock set backwards would leave the wait hours too long.
  if (::timerfd_settime(fd.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &value, nullptr) != 0) {
    return std::unexpected(last_error());
  }
  return WallClockTimer(std::move(fd));
}

std::expected<bool, std::error_code> WallClockTimer::reached() {
  std::uint64_t expirations = 0;
  for (;;) {
    if (::read(fd_.get(), &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations)) return true;
    if (errno == EINTR) continue;
    if (errno == ECANCELED) return true;
    if (errno == EAGAIN) return false;
    return std::unexpected(last_error());
  }
}

}  // namespace quarrytide::sys
