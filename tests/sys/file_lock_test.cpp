#include "sys/file_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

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

namespace quarrytide::sys {
namespace {

// The label's text after each replacement; an unchanged text leaves the file untouched (its
// time stamp, set back first, stays).
TEST(LockLabel, IsRewrittenOnlyWhenItChangesAndCutOnlyWhenShorter) {
  TemporaryFolder folder;
  const auto path = folder.path() / "run.lock";
  auto file = LockFile::open(path);
  ASSERT_TRUE(file);
  for (const char* text : {"run:home:backup", "run:a", "run:b", "", "run:home:longer label", "run:home:longer label"}) {
    file->replace_text(text);
    EXPECT_EQ(read_text_file(path), text);
  }

  const timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  file->replace_text("run:home:longer label");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, 1'000'000);
  file->replace_text("run:home:longer labeL");
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_NE(status.st_mtim.tv_sec, 1'000'000);
}

}  // namespace
}  // namespace quarrytide::sys
