/*
 * Checks that Timestamp arithmetic keeps its nanoseconds normalised, and that SystemClock's wait
 * returns early both when ProcessSignal is bumped after its condition has turned true and when its
 * stop token is requested.
 */
#include "base/clock.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/process_signal.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

TEST(Timestamp, StaysNormalisedAcrossZero) {
  struct Case { const char* label; Timestamp start; std::chrono::nanoseconds add; Timestamp want; };
  // The last two cases show that the nanoseconds take the sign of the whole instant: 0.1 s minus
  // 0.3 s gives {0, -200'000'000}, and 1 s minus 2.5 s gives {-1, -500'000'000}.
  const Case cases[] = {
      {"carry", {1, 900'000'000}, 200ms, {2, 100'000'000}},
      {"borrow", {2, 100'000'000}, -200ms, {1, 900'000'000}},
      {"to negative", {0, 100'000'000}, -300ms, {0, -200'000'000}},
      {"whole negative", {1, 0}, -2500ms, {-1, -500'000'000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.start + c.add, c.want) << c.label;
    EXPECT_EQ((c.start + c.add) - c.start, c.add) << c.label;
  }
  // The nanoseconds are truncated to whole milliseconds: 123'456'789 ns adds 123.
  EXPECT_EQ((Timestamp{1'700'000'000, 123'456'789}).milliseconds(), 1'700'000'000'123);
}

TEST(SystemClock, WaitEndsWhenTheSignalWakesAHoldingCondition) {
  SystemClock clock;
  std::atomic<bool> ready{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(10ms);
    ready = true;
    ProcessSignal::instance().bump();
  });
  auto started = std::chrono::steady_clock::now();
  clock.elapsed_since_instant(60s, {}, [&] { return ready.load(); });
  waker.join();
  // Half the 60 s timeout: a wait that ignored the wake would run its full length and fail, while
  // a slow machine still has ample slack.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(SystemClock, WaitEndsWhenItsStopIsRequested) {
  SystemClock clock;
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  clock.elapsed_since_instant(60s, stop.get_token(), [] { return false; });
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace quarrytide
