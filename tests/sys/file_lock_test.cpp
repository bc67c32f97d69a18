#include "sys/file_lock.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/temporary_folder.hpp"

namespace quarrytide::sys {
namespace {

using std::chrono::milliseconds;

// Waits on a kernel lock cannot run on an injected clock; the limits below are short.
TEST(LockWithin, TakesAFreeLockGivesUpAtTheLimitAndWakesWhenReleased) {
  TemporaryFolder folder;
  const auto path = folder.path() / "writers";
  auto holder = LockFile::open(path);
  auto waiter = LockFile::open(path);
  ASSERT_TRUE(holder && waiter);

  EXPECT_EQ(holder->lock_within(LockMode::Exclusive, milliseconds(0)), LockAttempt::Taken);
  EXPECT_EQ(waiter->lock_within(LockMode::Exclusive, milliseconds(30)), LockAttempt::Busy);
  EXPECT_EQ(waiter->lock_within(LockMode::Shared, milliseconds(30)), LockAttempt::Busy);

  // Released while the other waits: the wait ends with the lock, long before its limit.
  auto taken =
      std::async(std::launch::async, [&] { return waiter->lock_within(LockMode::Exclusive, milliseconds(60'000)); });
  std::this_thread::sleep_for(milliseconds(50));
  holder->unlock();
  EXPECT_EQ(taken.get(), LockAttempt::Taken);
  EXPECT_EQ(holder->try_lock(LockMode::Shared), LockAttempt::Busy);

  // A signal of an ended wait that arrives later interrupts nothing: a plain wait still works.
  waiter->unlock();
  EXPECT_TRUE(holder->lock(LockMode::Exclusive));
}

}  // namespace
}  // namespace quarrytide::sys
