#include "sys/wall_clock_timer.hpp"

#include <poll.h>

#include <cstdint>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

bool readable_within(int descriptor, int milliseconds) {
  pollfd entry{descriptor, POLLIN, 0};
  return ::poll(&entry, 1, milliseconds) == 1;
}

TEST(WallClockTimer, PassedInstantsFireAtOnce) {
  // An all-zero kernel time would disarm the timer: the epoch and earlier must still fire.
  const struct {
    const char* label;
    sys::WallClockInstant due;
  } cases[] = {
      {"the epoch", {0, 0}},
      {"before 1970", {-86'400, 0}},
      {"half a microsecond before 1970", {0, -500}},
      {"a second and a half before 1970", {-1, -500'000'000}},
      {"long past", {std::numeric_limits<std::int64_t>::min(), 0}},
      {"a minute ago", {std::time(nullptr) - 60, 250}},
  };
  for (const auto& c : cases) {
    auto timer = sys::WallClockTimer::arm(c.due);
    ASSERT_TRUE(timer) << c.label << ": " << timer.error().message();
    ASSERT_TRUE(readable_within(timer->descriptor(), 2000)) << c.label;
    const auto reached = timer->reached();
    ASSERT_TRUE(reached) << c.label;
    EXPECT_TRUE(*reached) << c.label;
  }
}

TEST(WallClockTimer, FutureInstantsHaveNotFiredYet) {
  const struct {
    const char* label;
    sys::WallClockInstant due;
  } cases[] = {
      {"in an hour", {std::time(nullptr) + 3600, 0}},
      {"beyond the kernel's range", {std::numeric_limits<std::int64_t>::max(), 999'999'999}},
  };
  for (const auto& c : cases) {
    auto timer = sys::WallClockTimer::arm(c.due);
    ASSERT_TRUE(timer) << c.label << ": " << timer.error().message();
    EXPECT_FALSE(readable_within(timer->descriptor(), 0)) << c.label;
    const auto reached = timer->reached();
    ASSERT_TRUE(reached) << c.label;
    EXPECT_FALSE(*reached) << c.label;
  }
}

}  // namespace
}  // namespace quarrytide
