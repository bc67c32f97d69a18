#include "pacing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "support/fake_machine.hpp"

namespace corvanta {
namespace {

TEST(Duration, ConvertsTicksAndSaturates) {
  EXPECT_EQ(ticks_of(Duration{1, 234'567'899}), 12'345'678U);
  EXPECT_EQ(duration_of_ticks(12'345'678), (Duration{1, 234'567'800}));
  EXPECT_EQ(ticks_of(Duration::from_seconds(std::numeric_limits<std::uint64_t>::max())),
            std::numeric_limits<std::uint64_t>::max());

  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(saturating_deadline(now, Duration::from_millis(1500)), now + std::chrono::milliseconds(1500));
  // A time-out of 10^10 seconds lies beyond the clock's range: the deadline is its last instant,
  // never an overflow into the past.
  EXPECT_EQ(saturating_deadline(now, Duration::from_seconds(10'000'000'000)), Clock::time_point::max());
  EXPECT_EQ(saturating_deadline(now, Duration::from_seconds(std::numeric_limits<std::uint64_t>::max())),
            Clock::time_point::max());
}

TEST(Pacing, WaitsOnlyForWhatIsLeftOfTheInterval) {
  testing::FakeMachine machine;
  const std::uint64_t start = machine_now_ticks(machine);
  machine.advance(0.4);
  EXPECT_EQ(elapsed_since(machine, start), Duration::from_millis(400));
  wait_out_interval(machine, start, Duration::from_millis(1000));
  wait_out_interval(machine, start, Duration::from_millis(1000));  // nothing left
  wait_out_interval(machine, start, Duration::zero());
  EXPECT_EQ(machine.sleeps, std::vector<Duration>{Duration::from_millis(600)});

  // A clock that went backwards counts as no time passed: the whole interval is waited.
  const std::uint64_t future = machine_now_ticks(machine) + ticks_of(Duration::from_seconds(5));
  EXPECT_EQ(elapsed_since(machine, future), Duration::zero());
  wait_out_interval(machine, future, Duration::from_millis(200));
  EXPECT_EQ(machine.sleeps.back(), Duration::from_millis(200));
}

}  // namespace
}  // namespace corvanta
