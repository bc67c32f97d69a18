/*
 * Exercises the lock files kept in a state folder's locks directory, and the watch on the state
 * file. A lock name maps to a file name built from a slug and a hash. try_lock_resources and
 * try_lock_all take several named locks, each shared or exclusive, and report the outcome as a
 * variant, while is_lock_held probes a lock from outside. Forked children hold locks across
 * processes, with pipes ordering the parent's and child's steps, and LockWait with ProcessSignal's
 * change counter shows when a release wakes waiters. Later tests check that deleting lock files
 * never lets two holders in, and that links and folders others can write are refused.
 */
#include "state/lock_files.hpp"
#include "state/lock_wait.hpp"
#include "state/state_store.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "base/process_signal.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

// Each expected file name is the slug, a dash, 16 lowercase hex digits of the hash and ".lock";
// colons in the name become dashes in the slug.
TEST(LockFilePath, SlugAndHash) {
  struct Case { std::string name; std::string file; };
  const Case cases[] = {
      {"abc", "abc-e71fa2190541574b.lock"},
      {"run:photos:17", "run-photos-17-ac4120aec170a459.lock"},
      {"run:photos:copy:photos", "run-photos-copy-photos-268859fb1f73765b.lock"},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_file_path("/s", c.name), std::filesystem::path("/s/locks") / c.file);

  // A name made only of colons leaves just the one dash before the hash: 1 dash, 16 hex digits and
  // 5 characters of ".lock" make 22.
  std::string colons = lock_file_path("/s", ":::").filename();
  EXPECT_EQ(colons.front(), '-');
  EXPECT_EQ(colons.size(), 1 + 16 + 5);

  // The slug keeps at most 40 characters, so both names share their first 41 characters; the hash
  // of the full name still tells them apart.
  std::string prefix(40, 'a');
  auto first = lock_file_path("/s", prefix + "one").filename().string();
  auto second = lock_file_path("/s", prefix + "two").filename().string();
  EXPECT_EQ(first.substr(0, 41), prefix + "-");
  EXPECT_NE(first, second);

  // Each non-ASCII character counts once and becomes one "-".
  EXPECT_EQ(lock_file_path("/s", "x\xC3\xA9y").filename().string().substr(0, 4), "x-y-");
  // Two lowercase hex digits per byte, a zero byte included: 00, 0f, a0.
  EXPECT_EQ(hex_encode_bytes(std::string_view("\x00\x0f\xa0", 3)), "000fa0");
}

TEST(ResourceLocks, ConflictInOneProcessAndReleaseWhenDropped) {
  TemporaryFolder dir;
  // The exclusive lock conflicts with any other holder; the shared one conflicts only with an
  // exclusive holder.
  std::vector<LockRequest> both = {{"repo:1", sys::LockMode::Exclusive, "step one"},
                                   {"upload", sys::LockMode::Shared, "step one"}};
  HeldLocks first;
  auto taken = try_lock_resources(dir.path(), both, first);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(std::holds_alternative<AllTaken>(*taken));
  // The lock file's text is the request's label.
  EXPECT_EQ(read_text_file(lock_file_path(dir.path(), "repo:1")), "step one");

  // A second holder of this process is refused at the exclusive lock; shared locks mix.
  auto shared = try_lock_all(dir.path(), {{"upload", sys::LockMode::Shared, "other"}});
  ASSERT_TRUE(shared);
  EXPECT_TRUE(std::holds_alternative<RunClaim>(*shared));
  // The shared upload lock is compatible with the shared claim above. The exclusive repo:1 makes
  // the whole request busy, and LockBusy names that lock.
  auto busy =
      try_lock_all(dir.path(), {{"upload", sys::LockMode::Shared, "x"}, {"repo:1", sys::LockMode::Exclusive, "x"}});
  ASSERT_TRUE(busy);
  ASSERT_TRUE(std::holds_alternative<LockBusy>(*busy));
  EXPECT_EQ(std::get<LockBusy>(*busy).name, "repo:1");
  EXPECT_TRUE(is_lock_held(dir.path(), "repo:1"));

  // Clearing the held locks releases them at once. No other holder remains, so the release also
  // removes the file.
  first.locks.clear();
  EXPECT_FALSE(is_lock_held(dir.path(), "repo:1"));
  EXPECT_FALSE(std::filesystem::exists(lock_file_path(dir.path(), "repo:1"))) << "a stale file is deleted";
  // The request that was busy before now succeeds, while the shared claim on upload from above is
  // still held.
  auto again = try_lock_all(dir.path(), both);
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<RunClaim>(*again));
}

TEST(ResourceLocks, SeeAnotherProcessesLockUntilItEnds) {
  TemporaryFolder dir;
  int ready[2], finish[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(finish), 0);
  // The child takes the lock, reports through the ready pipe and keeps it until the parent writes
  // to the finish pipe, so the parent can probe a lock another process holds.
  pid_t child = fork();
  if (child == 0) {
    auto claim = try_lock_all(dir.path(), {{"run:photos:17", sys::LockMode::Exclusive, "run:photos:17"}});
    char byte = claim && std::holds_alternative<RunClaim>(*claim) ? 'y' : 'n';
    [[maybe_unused]] auto w = write(ready[1], &byte, 1);
    [[maybe_unused]] auto r = read(finish[0], &byte, 1);
    // _exit skips the test framework's teardown in the forked copy; the lock ends with the
    // process.
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_TRUE(is_lock_held(dir.path(), "run:photos:17"));

  // A waiter started now wakes the signal's waiters once the other process lets go.
  auto changes = ProcessSignal::instance().changes();
  auto waiter = LockWait::start(dir.path(), "run:photos:17", sys::LockMode::Exclusive);
  ASSERT_TRUE(waiter);
  ASSERT_EQ(write(finish[1], "x", 1), 1);
  int status = 0;
  // Reaping the child confirms that it has exited, which ends its hold on the lock.
  waitpid(child, &status, 0);
  bool woken = ProcessSignal::instance().wait_for_change(changes, std::chrono::steady_clock::now() + 10s) != changes;
  EXPECT_TRUE(woken);
  // Once woken, the waiter has stopped waiting, and stopping it leaves the lock free: it does not
  // keep the lock it waited for.
  EXPECT_FALSE(waiter->waiting());
  waiter->stop();
  EXPECT_FALSE(is_lock_held(dir.path(), "run:photos:17"));
}

// The holder never lets go by itself; only its death ends the hold, and the one-second deadline
// checks that the waiter hears of it promptly.
TEST(ResourceLocks, AKilledHolderFreesTheLockAndWakesTheWaiterAtOnce) {
  TemporaryFolder dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    auto claim = try_lock_all(dir.path(), {{"repo:1", sys::LockMode::Exclusive, "holder"}});
    char byte = claim && std::holds_alternative<RunClaim>(*claim) ? 'y' : 'n';
    [[maybe_unused]] auto w = write(ready[1], &byte, 1);
    while (true) pause();
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  auto changes = ProcessSignal::instance().changes();
  auto waiter = LockWait::start(dir.path(), "repo:1", sys::LockMode::Exclusive);
  ASSERT_TRUE(waiter);

  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const bool woken =
      ProcessSignal::instance().wait_for_change(changes, std::chrono::steady_clock::now() + 1s) != changes;
  EXPECT_TRUE(woken);
  EXPECT_FALSE(waiter->waiting());
  waiter->stop();
  EXPECT_FALSE(is_lock_held(dir.path(), "repo:1"));
}

// The last holder to let go deletes the file; one that shares the lock with another, or that a
// waiter follows, leaves it to them. A waiter that finds the file deleted takes the lock anew.
TEST(ResourceLocks, TheLastHolderDeletesTheFile) {
  TemporaryFolder dir;
  const auto file = lock_file_path(dir.path(), "upload");
  {
    auto alone = try_lock_all(dir.path(), {{"upload", sys::LockMode::Exclusive, "one"}});
    ASSERT_TRUE(alone && std::holds_alternative<RunClaim>(*alone));
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  // Two shared holders at once: dropping one must leave the file for the other.
  auto first = try_lock_all(dir.path(), {{"upload", sys::LockMode::Shared, "one"}});
  auto second = try_lock_all(dir.path(), {{"upload", sys::LockMode::Shared, "two"}});
  ASSERT_TRUE(first && std::holds_alternative<RunClaim>(*first));
  ASSERT_TRUE(second && std::holds_alternative<RunClaim>(*second));
  // Assigning an error destroys the held claim, which is how each holder lets go here.
  first = std::unexpected(std::error_code());
  EXPECT_TRUE(std::filesystem::exists(file)) << "the other shared holder keeps it";
  EXPECT_TRUE(is_lock_held(dir.path(), "upload"));
  second = std::unexpected(std::error_code());
  EXPECT_FALSE(std::filesystem::exists(file));

  // A waiter in the kernel on the file its holder deletes.
  auto holder = try_lock_all(dir.path(), {{"upload", sys::LockMode::Exclusive, "holder"}});
  ASSERT_TRUE(holder && std::holds_alternative<RunClaim>(*holder));
  // The file is opened directly and locked on its own thread, so that thread blocks in the kernel
  // behind the exclusive holder.
  auto waiting = open_resource_lock_file(dir.path(), "upload");
  ASSERT_TRUE(waiting);
  std::jthread waiter([&] { EXPECT_TRUE(waiting->lock(sys::LockMode::Exclusive)); });
  // The pause gives the thread time to block in lock before the holder lets go.
  std::this_thread::sleep_for(50ms);
  holder = std::unexpected(std::error_code());
  waiter.join();
  EXPECT_TRUE(std::filesystem::exists(file)) << "the waiter holds the file the path names";
  EXPECT_TRUE(is_lock_held(dir.path(), "upload"));
}

// Holders delete their files and stale ones while others open, lock and check them: over many
// rounds no two processes ever hold the lock at once, and a shared holder never meets an
// exclusive one.
TEST(ResourceLocks, StaleFileDeletionNeverLetsTwoHoldersIn) {
  TemporaryFolder dir;
  // mkdir fails when the folder already exists, so creating a marker folder is an atomic test for
  // another holder inside.
  const auto marker = dir / "inside";
  constexpr int processes = 4;
  constexpr int rounds = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t child = fork();
    if (child == 0) {
      const auto shared_marker = dir / ("shared-" + std::to_string(p));
      for (int round = 0; round < rounds; ++round) {
        // Every third round each process also probes the lock from outside, so probes interleave
        // with claims and deletions.
        if (round % 3 == p % 3) (void)is_lock_held(dir.path(), "repo:1");
        // The mode alternates by round and by process, so shared and exclusive claims meet across
        // processes.
        const bool shared = (round + p) % 2 == 0;
        auto claim = try_lock_all(dir.path(), {{"repo:1", shared ? sys::LockMode::Shared : sys::LockMode::Exclusive,
                                                "holder"}});
        // Exit codes tell the cases apart: 2 when claiming fails outright, 3 when this process's
        // own shared marker is still present, 1 when two holders overlap.
        if (!claim) _exit(2);
        // A busy lock just skips the round.
        if (!std::holds_alternative<RunClaim>(*claim)) continue;
        if (shared) {
          if (mkdir(shared_marker.c_str(), 0700) != 0) _exit(3);
          if (std::filesystem::exists(marker)) _exit(1);  // an exclusive holder is inside
          // The marker is removed while the claim is still held, because the claim is only dropped
          // at the end of the iteration. Removing it after the release would let an exclusive
          // holder find a stale marker.
          rmdir(shared_marker.c_str());
          continue;
        }
        if (mkdir(marker.c_str(), 0700) != 0) _exit(1);  // someone else is inside
        // An exclusive holder must find no shared marker of any process.
        for (int other = 0; other < processes; ++other) {
          if (std::filesystem::exists(dir / ("shared-" + std::to_string(other)))) _exit(1);
        }
        rmdir(marker.c_str());
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

TEST(ResourceLocks, ALinkAtTheLockPathOrAFolderOthersCanWriteIsRefused) {
  TemporaryFolder dir;
  const auto target = dir / "target";
  write_text_file(target, "precious");
  const auto path = lock_file_path(dir.path(), "repo:1");
  std::filesystem::create_directories(path.parent_path());
  // A symbolic link stands where the lock file belongs and points at a file whose text must
  // survive.
  std::filesystem::create_symlink(target, path);
  HeldLocks held;
  auto linked = try_lock_resources(dir.path(), {{"repo:1", sys::LockMode::Exclusive, "label"}}, held);
  ASSERT_FALSE(linked);
  // The lock is refused with the error for too many link levels, and the target's text is
  // unchanged, so no label was written through the link.
  EXPECT_EQ(linked.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(read_text_file(target), "precious");
  // Probing the lock leaves the target alone too; its text is read again to check.
  EXPECT_FALSE(is_lock_held(dir.path(), "repo:1"));
  EXPECT_EQ(read_text_file(target), "precious");

  std::filesystem::remove(path);
  // A locks folder that others can write is refused with permission_denied, and no file is created
  // in it.
  ASSERT_EQ(chmod(path.parent_path().c_str(), 0777), 0);
  auto wide = open_resource_lock_file(dir.path(), "repo:1");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), std::errc::permission_denied);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quarrytide

namespace quarrytide {
namespace {

// A watch on an existing file wakes ProcessSignal's waiters when the file is rewritten; a missing
// file gives no watch.
TEST(WatchStateFile, WakesWaitersOnAWriteAndGivesNothingWithoutAFile) {
  TemporaryFolder dir;
  write_text_file(dir / "state", "one");
  auto watch = watch_state_file(dir / "state");
  ASSERT_TRUE(watch);
  // The counter is read before the write, so the change the write causes counts.
  auto changes = ProcessSignal::instance().changes();
  write_text_file(dir / "state", "two");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  EXPECT_NE(ProcessSignal::instance().wait_for_change(changes, deadline), changes);
  EXPECT_FALSE(watch_state_file(dir / "missing"));
}

// A commit of another process writes only the store's log, never the file itself: the watch
// covers the log too. The other process is forked before the watch's thread starts (a fork beside
// a running thread can leave the child stuck on a lock that thread held) and commits when told.
TEST(WatchStateFile, ACommitOfAnotherProcessWakesWaiters) {
  TemporaryFolder dir;
  // The store is created before the fork, so the child only opens it and the parent has a state
  // file to watch.
  ASSERT_TRUE(open_state_database(dir.path()));
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child closes its copy of the write end. If the parent then closes without writing, the
    // child's read sees end of file and it exits with 2 instead of blocking.
    close(go[1]);
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) _exit(2);
    auto other = open_state_database(dir.path());
    // The transaction changes nothing but still commits through the whole-store scope, and the
    // test expects that commit alone to wake the watch.
    const bool bumped = other && write_state(*other, ChangeScope::whole_store(), [](WriteTransaction&) {
                                   return std::expected<void, StateError>();
                                 }).has_value();
    _exit(bumped ? 0 : 1);
  }
  close(go[0]);
  auto watch = watch_state_file(dir / state_file_name);
  const auto changes = ProcessSignal::instance().changes();
  const char byte = 1;
  // The assertions on watch and told come only after the child is reaped, so a failing check
  // cannot return while the child is still waiting on the pipe.
  const bool told = write(go[1], &byte, 1) == 1;
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(watch);
  ASSERT_TRUE(told);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  EXPECT_NE(ProcessSignal::instance().wait_for_change(changes, deadline), changes);
}

}  // namespace
}  // namespace quarrytide
