/*
 * Tests how runs are keyed and locked against one another. run_kind_name turns a request into the
 * key that names what it is limited to, and run_lock_name gives the lock names a run takes. The
 * RunLocks fixture registers runs on a clocked store to show lock files, which earlier run a
 * queued one waits for, and when a running backup blocks a copy. Each registered run advances the
 * fake clock by a millisecond, and tests release a lock by resetting a guard's lock, so the order
 * of statements is what each expectation depends on.
 */
#include "state/run_locks.hpp"

#include <gtest/gtest.h>

#include "state/lock_files.hpp"
#include "state/run_rows.hpp"
#include "state_fixture.hpp"

namespace quarrytide {
namespace {

const Timestamp t0{1'772'330'413, 0};

TEST(RunKindName, KeysNameWhatTheRequestIsLimitedTo) {
  // A prune of one repository names it, but a prune of two names none. A test restore of a chosen
  // snapshot names the snapshot id, while Newest names nothing.
  const std::pair<Request, const char*> cases[] = {
      {request::Backup{}, "backup"},
      {request::Copy{"nas"}, "copy:nas"},
      {request::Prune{{"nas"}}, "prune:nas"},
      {request::Prune{{"nas", "usb"}}, "prune"},
      {request::Check{{request::CheckEntry{"nas", std::nullopt}}}, "check:nas"},
      {request::Restore{}, "restore"},
      {request::TestRestore{"nas", SnapshotPick{SnapshotPick::Snapshot{SnapshotId{"abcd"}}}}, "test-restore:abcd"},
      {request::TestRestore{"nas", SnapshotPick{SnapshotPick::Newest{}}}, "test-restore"},
      {request::Recreate{"nas", std::nullopt}, "re-create:nas"},
  };
  for (const auto& [request, key] : cases) EXPECT_EQ(run_kind_name(request), key);
  // A backup takes two lock names: its own backup key and a copy key scoped to the collection
  // itself, "copy:photos".
  EXPECT_EQ(run_lock_name("photos", request::Backup{}),
            (std::vector<std::string>{"run:photos:backup", "run:photos:copy:photos"}));
  EXPECT_EQ(run_lock_name("photos", request::Copy{"nas"}), std::vector<std::string>{"run:photos:copy:nas"});
}

class RunLocks : public ClockedStateFixture {
 protected:
  RunLocks() : ClockedStateFixture(t0) {}

  // Registers the request on collection "home" with Trigger::Cli and reports a failed registration
  // without stopping the test. It then moves the clock 1 ms so the next registered run starts
  // later.
  RunGuard registered(Request request) {
    auto guard = register_run(store_, "home", std::move(request), Trigger::Cli);
    EXPECT_TRUE(guard);
    clock_->advance(std::chrono::milliseconds(1));
    return std::move(*guard);
  }
};

TEST_F(RunLocks, SecondHandleOfARunLockGoesOnWithoutItAndAFreedLockFileIsRemoved) {
  // With run id 17 the lock file's bytes are "run:home:17". The guard's record is built from the
  // request but not stored, so stored is false.
  RunGuard first = write_run_lock_file(store_, "home", 17, request::Copy{"nas"}, Trigger::Web, RunStatus::Queued);
  ASSERT_TRUE(first.lock);
  EXPECT_EQ(file_bytes(first.lock->path()), "run:home:17");
  EXPECT_EQ(first.record.kind, RunKind::Copy);
  EXPECT_EQ(first.record.scope, "nas");
  EXPECT_EQ(first.record.started, t0);
  EXPECT_FALSE(first.stored);

  EXPECT_TRUE(events().empty());
  // A second attempt on the same id returns a guard without a lock instead of failing, and logs
  // exactly one RunLockBusy event naming the lock.
  RunGuard second = write_run_lock_file(store_, "home", 17, request::Copy{"nas"}, Trigger::Web, RunStatus::Queued);
  EXPECT_FALSE(second.lock);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(std::get<log_event::RunLockBusy>(events()[0]).lock, "run:home:17");
  EXPECT_TRUE(is_resource_locked(store_, second.record));

  const auto path = first.lock->path();
  // Resetting the holder's lock both frees the resource and deletes its file.
  first.lock.reset();
  EXPECT_FALSE(is_resource_locked(store_, second.record));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RunLocks, QueuedRunWaitsForTheLatestEarlierRunOfItsKey) {
  RunGuard oldest = registered(request::Backup{});
  RunGuard older = registered(request::Backup{});
  RunGuard other_key = registered(request::Copy{"nas"});
  // waiting is the fourth run. It waits for the latest earlier run of its own key, older, and
  // never for other_key, whose key differs.
  RunGuard waiting = registered(request::Backup{});
  EXPECT_EQ(find_run_elsewhere(store_, waiting, waiting.request),
            run_lock_resource("home", older.record.id));
  // With older's lock released, the wait falls back to oldest.
  older.lock.reset();
  EXPECT_EQ(find_run_elsewhere(store_, waiting, waiting.request),
            run_lock_resource("home", oldest.record.id));
  EXPECT_EQ(find_run_elsewhere(store_, oldest, oldest.request), std::nullopt);

  // Once the queued run is discarded, find_run_elsewhere reports StateError::Dequeued instead of a
  // resource.
  ASSERT_TRUE(discard_queued_run(store_, "home", waiting.record.id));
  auto dequeued = find_run_elsewhere(store_, waiting, waiting.request);
  ASSERT_FALSE(dequeued);
  EXPECT_TRUE(dequeued.error().is<StateError::Dequeued>());
}

TEST_F(RunLocks, RunningBackupHoldsUpACopyToEveryTargetButNotToOne) {
  RunGuard backup = registered(request::Backup{});
  // The backup is saved as Running so that list_queued_requests sees it in that state.
  backup.record.status = RunStatus::Running;
  ASSERT_TRUE(save_run_record(store_, backup.record, backup.request));
  // Copy{"home"} names the collection itself, the same "copy:home" key a backup takes, so it
  // stands for a copy to every target.
  RunGuard to_all = registered(request::Copy{"home"});
  RunGuard to_nas = registered(request::Copy{"nas"});
  auto unfinished = list_queued_requests(store_, std::string("home"));

  // run_lock_held returns the run's label and the unfinished runs holding it up. Here there is
  // exactly one, the running backup, listed under the copy's label.
  auto [label, blockers] = run_lock_held(store_, unfinished, to_all, to_all.request);
  EXPECT_EQ(label, to_all.record.label);
  ASSERT_EQ(blockers.size(), 1u);
  EXPECT_EQ(blockers[0].status, RunStatus::Running);
  EXPECT_EQ(blockers[0].labels, std::vector<std::string>{label});
  EXPECT_TRUE(run_lock_held(store_, unfinished, to_nas, to_nas.request).second.empty());

  // All three registered runs are still unfinished.
  EXPECT_EQ(list_unfinished_runs(store_, "home").size(), 3u);
}

}  // namespace
}  // namespace quarrytide
