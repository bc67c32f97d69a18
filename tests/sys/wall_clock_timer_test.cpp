/*
 * Checks that a wall-clock timer armed for an instant that has already passed fires at once,
 * including the epoch, negative parts and the lowest value, and that a future or out-of-range
 * instant does not, seen both through its pollable descriptor and through reached().
 */
#include "sys/wall_clock_timer.hpp"

#include <poll.h>

#include <cstdint>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

// True only if poll reports the one descriptor readable before the timeout; a zero timeout checks
// without waiting.
bool readable_within(int descriptor, int milliseconds) {
  pollfd entry{descriptor, POLLIN, 0};
  return ::poll(&entry, 1, milliseconds) == 1;
}

TEST(WallClockTimer, PassedInstantsFireAtOnceAndLaterOnesDoNot) {
  // An all-zero kernel time would disarm the timer: the epoch and earlier must still fire.
  const struct {
    const char* label;
    sys::WallClockInstant due;
    bool fired;
  } cases[] = {
      {"the epoch", {0, 0}, true},
      {"before 1970", {-86'400, 0}, true},
      {"half a microsecond before 1970", {0, -500}, true},
      {"a second and a half before 1970", {-1, -500'000'000}, true},
      {"long past", {std::numeric_limits<std::int64_t>::min(), 0}, true},
      {"a minute ago", {std::time(nullptr) - 60, 250}, true},
      {"in an hour", {std::time(nullptr) + 3600, 0}, false},
      {"beyond the kernel's range", {std::numeric_limits<std::int64_t>::max(), 999'999'999}, false},
  };
  for (const auto& c : cases) {
    auto timer = sys::WallClockTimer::arm(c.due);
    ASSERT_TRUE(timer) << c.label << ": " << timer.error().message();
    // Firing cases get up to two seconds to become readable; the others are checked once without
    // waiting.
    EXPECT_EQ(readable_within(timer->descriptor(), c.fired ? 2000 : 0), c.fired) << c.label;
    const auto reached = timer->reached();
    ASSERT_TRUE(reached) << c.label;
    EXPECT_EQ(*reached, c.fired) << c.label;
  }
}

}  // namespace
}  // namespace quarrytide
