// The lock waiter: it wakes the process signal once the lock is free, and a stop ends it at once
// whether it came before the wait began or while the thread blocks in the kernel. The one loop
// around it takes free locks at once, waits behind whoever goes first, and ends on a stop.
#include "state/lock_wait.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process_signal.hpp"
#include "state/lock_files.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// The fixture gives each test a fresh state folder. hold takes the named lock exclusively,
// labelled with its own name, and moves the claim out as HeldLocks so the test keeps the lock as
// long as it needs.
struct LockWaitTest : testing::Test {
  HeldLocks hold(std::string name) {
    auto claim = try_lock_all(dir.path(), {{name, sys::LockMode::Exclusive, name}});
    EXPECT_TRUE(claim && std::holds_alternative<RunClaim>(*claim));
    return std::move(std::get<RunClaim>(*claim));
  }
  TemporaryFolder dir;
};

TEST_F(LockWaitTest, ARaisedStopEndsAWaitOnAHeldLock) {
  // This is the thread count before the waits; each ended wait must bring the count back to it.
  const std::size_t before = LockWait::running_count();
  HeldLocks held = hold("repo:1");
  // Raising the stop before the start and after it covers both a stop that comes before the wait
  // and one that reaches a thread already blocked.
  for (const bool stop_first : {true, false}) {
    std::stop_source stop;
    if (stop_first) stop.request_stop();
    auto wait = LockWait::start(dir.path(), "repo:1", sys::LockMode::Shared, stop.get_token());
    ASSERT_TRUE(wait);
    stop.request_stop();
    // Joins: a wait the stop did not end would hang here.
    wait->stop();
    EXPECT_FALSE(wait->waiting());
    EXPECT_EQ(LockWait::running_count(), before);
  }
  EXPECT_TRUE(held.holds("repo:1")) << "a stopped waiter took nothing";
}

TEST_F(LockWaitTest, ADroppedWaiterEndsAndAFreedLockWakesTheSignal) {
  const std::size_t before = LockWait::running_count();
  // The test holds repo:1, so each waiter below has to block.
  HeldLocks held = hold("repo:1");
  { auto dropped = LockWait::start(dir.path(), "repo:1", sys::LockMode::Exclusive); }
  EXPECT_EQ(LockWait::running_count(), before);

  auto wait = LockWait::start(dir.path(), "repo:1", sys::LockMode::Exclusive);
  ASSERT_TRUE(wait);
  // The counter is read before the release, so the wake the release causes is counted.
  const auto seen = ProcessSignal::instance().changes();
  held.locks.clear();
  // Waits on the signal until the waiter reports that it is no longer waiting, or until ten
  // seconds pass.
  ProcessSignal::instance().wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10), {},
                                       [&] { return !wait->waiting(); });
  wait->stop();
  EXPECT_NE(ProcessSignal::instance().changes(), seen);
  EXPECT_FALSE(is_lock_held(dir.path(), "repo:1")) << "the waiter let the lock go";
}

TEST_F(LockWaitTest, TheLoopTakesFreeLocksAtOnceAndWaitsForABusyOneUntilItIsFreed) {
  const std::size_t before = LockWait::running_count();
  std::vector<std::string> shown;
  // Free locks are taken on the first try, with no showing.
  auto free = wait_for_locks({.folder = dir.path(),
                              .requests = {{"cpu", sys::LockMode::Exclusive, "cpu"}},
                              .show = [&](const LockBusy& busy) { shown.push_back(busy.name); }});
  ASSERT_TRUE(free);
  EXPECT_TRUE(free->holds("cpu"));
  EXPECT_TRUE(shown.empty()) << "nothing shown for free locks";

  // Busy until its first showing; the waiter's wake then ends the wait.
  std::optional<HeldLocks> held = hold("repo:1");
  auto busy = wait_for_locks({.folder = dir.path(),
                              .requests = {{"upload", sys::LockMode::Exclusive, "upload"},
                                           {"repo:1", sys::LockMode::Shared, "repo:1"}},
                              .show = [&](const LockBusy& lock) {
                                shown.push_back(lock.name);
                                held.reset();
                              }});
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->holds("upload") && busy->holds("repo:1"));
  // repo:1 is shown only once: after the release, the next attempt takes both locks.
  EXPECT_EQ(shown, std::vector<std::string>{"repo:1"});
  EXPECT_EQ(LockWait::running_count(), before) << "the waiter ended with the wait";
}

TEST_F(LockWaitTest, TheLoopWaitsBehindWhoeverGoesFirstAndEndsOnAStop) {
  HeldLocks held = hold("repo:1");
  struct Case {
    const char* label;
    bool goes_first;
    std::optional<StopReason> own_stop;
    bool stop_token;
    StopReason expected;
  };
  // With goes_first false, the fixture's hold on repo:1 makes it the busy lock; with true, the
  // caller waits behind cpu instead. own_stop ends the wait through stop_asked as Cancelled, and a
  // raised token ends it as Interrupted.
  const Case cases[] = {
      {"a busy lock and the caller's stop", false, StopReason::Cancelled, false, StopReason::Cancelled},
      {"a busy lock and the stop token", false, std::nullopt, true, StopReason::Interrupted},
      {"another ahead and the caller's stop", true, StopReason::Cancelled, false, StopReason::Cancelled},
      {"another ahead and the stop token", true, std::nullopt, true, StopReason::Interrupted},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    std::stop_source stop;
    // The token is raised before the call, yet the check below still expects one showing before
    // the stop takes effect.
    if (test.stop_token) stop.request_stop();
    std::vector<std::string> shown;
    auto outcome = wait_for_locks({
        .folder = dir.path(),
        .requests = {{"cpu", sys::LockMode::Exclusive, "cpu"}, {"repo:1", sys::LockMode::Exclusive, "repo:1"}},
        .goes_first = [&]() -> std::expected<std::optional<WaitBehind>, StateError> {
          if (!test.goes_first) return std::nullopt;
          return WaitBehind{LockBusy{"cpu", sys::LockMode::Exclusive}, WatchBusy::No};
        },
        .show = [&](const LockBusy& busy) { shown.push_back(busy.name); },
        .stop_asked = [&] { return test.own_stop; },
        .stop = stop.get_token(),
    });
    ASSERT_FALSE(outcome);
    const auto* stopped = outcome.error().get<StateError::Stopped>();
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(stopped->stop, test.expected);
    // There is exactly one showing, of the lock being waited on: cpu when another goes first,
    // repo:1 otherwise.
    EXPECT_EQ(shown, std::vector<std::string>{test.goes_first ? "cpu" : "repo:1"});
    EXPECT_FALSE(is_lock_held(dir.path(), "cpu")) << "a waiting caller holds nothing";
  }
}

}  // namespace
}  // namespace quarrytide
