// The lock waiter: it wakes the process signal once the lock is free, and a stop ends it at once
// whether it came before the wait began or while the thread blocks in the kernel.
#include "state/lock_wait.hpp"

#include <stop_token>

#include <gtest/gtest.h>

#include "base/process_signal.hpp"
#include "state/lock_files.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

struct LockWaitTest : testing::Test {
  HeldLocks hold(std::string name) {
    auto claim = try_lock_all(dir.path(), {{name, sys::LockMode::Exclusive, name}});
    EXPECT_TRUE(claim && std::holds_alternative<RunClaim>(*claim));
    return std::move(std::get<RunClaim>(*claim));
  }
  TemporaryFolder dir;
};

TEST_F(LockWaitTest, ARaisedStopEndsAWaitOnAHeldLock) {
  const std::size_t before = LockWait::running_count();
  HeldLocks held = hold("repo:1");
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
  HeldLocks held = hold("repo:1");
  { auto dropped = LockWait::start(dir.path(), "repo:1", sys::LockMode::Exclusive); }
  EXPECT_EQ(LockWait::running_count(), before);

  auto wait = LockWait::start(dir.path(), "repo:1", sys::LockMode::Exclusive);
  ASSERT_TRUE(wait);
  const auto seen = ProcessSignal::instance().changes();
  held.locks.clear();
  ProcessSignal::instance().wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10),
                                       [&] { return !wait->waiting(); });
  wait->stop();
  EXPECT_NE(ProcessSignal::instance().changes(), seen);
  EXPECT_FALSE(is_lock_held(dir.path(), "repo:1")) << "the waiter let the lock go";
}

}  // namespace
}  // namespace quarrytide
