/*
 * Tests DueTimeWait, which runs a callback on a boost::asio io_context once the wall clock reaches
 * a due time. A due time that has already passed, including one before 1970, ends at once.
 * Cancelling, passing no time or destroying the wait leaves no pending work. When arming the
 * wall-clock timer fails, the error is logged and the wait sleeps on the steady clock instead.
 * fallback_sleep limits each such sleep to the time left, never more than a minute.
 */
#include "server/due_time_wait.hpp"

#include <chrono>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/captured_streams.hpp"
#include "support/manual_clock.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

TEST(DueTimeWait, EndsAtTheDueTimeAndNotBefore) {
  boost::asio::io_context io;
  DueTimeWait wait(io);
  const Timestamp due = system_clock()->clock_now() + 300ms;
  std::optional<Timestamp> reached_at;
  wait.start(due, [&] { reached_at = system_clock()->clock_now(); });
  // run_for puts a limit on the test in case the wait never ends.
  io.run_for(10s);
  ASSERT_TRUE(reached_at);
  // The callback must not run before the due time.
  EXPECT_GE(*reached_at, due);
}

TEST(DueTimeWait, DueTimesBeforeNowOrBefore1970EndAtOnce) {
  for (const Timestamp due : {Timestamp{-3600, 0}, Timestamp{0, 0}, system_clock()->clock_now() - 1s}) {
    boost::asio::io_context io;
    DueTimeWait wait(io);
    bool reached = false;
    wait.start(due, [&] { reached = true; });
    io.run_for(5s);
    EXPECT_TRUE(reached) << due.seconds;
  }
}

TEST(DueTimeWait, AbandonedOrAbsentWaitsNeverEnd) {
  boost::asio::io_context io;
  bool reached = false;
  {
    DueTimeWait wait(io);
    wait.start(system_clock()->clock_now() + 1h, [&] { reached = true; });
    wait.cancel();
    // Starting with no due time arms nothing.
    wait.start(std::nullopt, [&] { reached = true; });
    DueTimeWait dropped(io);
    dropped.start(system_clock()->clock_now() + 1h, [&] { reached = true; });
  }
  // Nothing stays pending: the runtime has no work left and returns.
  io.run_for(5s);
  // stopped() shows the context ran out of work, rather than reaching the five-second limit, so
  // nothing was left pending.
  EXPECT_TRUE(io.stopped());
  EXPECT_FALSE(reached);
}

TEST(DueTimeWait, AFailedTimerIsLoggedAndSleepsUntilTheDueTimeOnTheMonotonicClock) {
  const Timestamp now{1'800'000'000, 0};
  auto clock = std::make_shared<ManualClock>(now);
  boost::asio::io_context io;
  int armed = 0;
  // The injected timer always fails and counts how often it was armed.
  DueTimeWait wait(io, {.arm_timer =
                            [&](sys::WallClockInstant) -> std::expected<sys::WallClockTimer, std::error_code> {
                              ++armed;
                              return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
                            },
                        .clock = clock});
  CapturedStreams streams;
  bool reached = false;
  const auto started = std::chrono::steady_clock::now();
  wait.start(now + 200ms, [&] { reached = true; });
  io.run_for(10s);
  EXPECT_TRUE(reached);
  // The manual clock never advances, so the 200 ms that passed were measured on the steady clock.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  // After the first failure the wait does not try to arm the timer again.
  EXPECT_EQ(armed, 1);
  const std::string log = streams.take_out() + streams.take_err();
  EXPECT_NE(log.find("wall clock timer (" + std::make_error_code(std::errc::too_many_files_open).message() + ")"),
            std::string::npos)
      << log;
}

TEST(DueTimeWait, FallbackSleepIsTheTimeLeftWithinAMinute) {
  // The half second in now checks that nanoseconds are taken into account.
  const Timestamp now{1'800'000'000, 500'000'000};
  const struct {
    const char* label;
    Timestamp due;
    std::chrono::nanoseconds sleep;
  } cases[] = {
      {"passed", now - 5s, 0s},
      {"now", now, 0s},
      {"soon", now + 1500ms, 1500ms},
      {"in exactly a minute", now + 60s, 60s},
      {"in ten minutes", now + 10min, 60s},
      {"centuries ahead", {now.seconds + 20'000'000'000, 0}, 60s},
      {"centuries ago", {-20'000'000'000, 0}, 0s},
  };
  // The sleep is the time left, never less than 0 and never more than 60 s. Times centuries away
  // in either direction must not overflow.
  for (const auto& c : cases) EXPECT_EQ(fallback_sleep(c.due, now), c.sleep) << c.label;
}

}  // namespace
}  // namespace quarrytide
