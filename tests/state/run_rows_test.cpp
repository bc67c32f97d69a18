/*
 * Tests the run table of the state store. register_run and reserve_run hand out per-collection ids
 * from the fixture clock in milliseconds, save_run_record writes rows, and readers list recent and
 * unfinished runs through a parse cache. The RunRows fixture inspects the runs, run_ids,
 * unfinished and changes tables directly with SQL. RunRecordCache is also tested alone for its
 * byte bound and the order in which it lets entries go.
 */
#include "state/run_rows.hpp"

#include <gtest/gtest.h>

#include "state/lock_files.hpp"
#include "state/run_locks.hpp"
#include "state/state_caches.hpp"
#include "state_fixture.hpp"

namespace quarrytide {
namespace {

const Timestamp t0{1'772'330'413, 250'000'000};
// t0 in milliseconds: 1'772'330'413 seconds plus 250'000'000 ns gives …413'250.
const std::int64_t t0_ms = 1'772'330'413'250;

class RunRows : public ClockedStateFixture {
 protected:
  RunRows() : ClockedStateFixture(t0) {}

  // Registers a backup and returns its id, or 0 after reporting the error. The guard goes to
  // leave_run_behind rather than drop_run_guard, which would discard a still-queued run.
  std::int64_t registered(const std::string& collection, Trigger trigger = Trigger::Cli) {
    auto guard = register_run(store_, collection, request::Backup{}, trigger);
    EXPECT_TRUE(guard) << (guard ? "" : debug_text(guard.error()));
    if (!guard) return 0;
    const std::int64_t id = guard->record.id;
    leave_run_behind(std::move(*guard));
    return id;
  }

  // Writes a minimal row with a chosen id and status without reserving an id.
  void save(const std::string& collection, std::int64_t id, RunStatus status) {
    RunRecord record;
    record.collection = collection;
    record.id = id;
    record.status = status;
    record.label = "backup";
    ASSERT_TRUE(save_run_record(store_, record, request::Backup{}));
  }
};

TEST_F(RunRows, IdsRiseWithinOneMillisecondAndWhenTheClockIsSetBack) {
  // A second id in the same millisecond is one higher, and run_ids then holds the next id to give,
  // t0_ms + 2. Another collection counts on its own from t0_ms.
  EXPECT_EQ(registered("home"), t0_ms);
  EXPECT_EQ(registered("home"), t0_ms + 1);
  EXPECT_EQ(sqlite("SELECT v0 FROM run_ids WHERE k0 = 'home';"), std::to_string(t0_ms + 2) + "\n");
  EXPECT_EQ(registered("work"), t0_ms);

  // With the clock set back an hour, ids still continue from run_ids rather than from the clock.
  clock_->set(Timestamp{t0.seconds - 3600, 0});
  EXPECT_EQ(registered("home"), t0_ms + 2);

  // A reserved id is never given again, although it has no row.
  RunGuard reserved = reserve_run(store_, "home", request::Backup{}, Trigger::Schedule);
  // The reserved run takes the next id and starts as Running, but no row is written.
  EXPECT_EQ(reserved.record.id, t0_ms + 3);
  EXPECT_EQ(reserved.record.status, RunStatus::Running);
  EXPECT_FALSE(reserved.stored);
  EXPECT_EQ(read_run_record(store_, "home", reserved.record.id), std::nullopt);
  EXPECT_EQ(registered("home"), t0_ms + 4);
}

TEST_F(RunRows, RegisteredRunIsQueuedLockedAndCounted) {
  auto guard = register_run(store_, "home", request::Backup{}, Trigger::Web);
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->stored);
  EXPECT_TRUE(guard->lock.has_value());
  EXPECT_TRUE(is_resource_locked(store_, guard->record));
  EXPECT_EQ(read_run_record(store_, "home", guard->record.id), guard->record);
  // Registration adds an unfinished row keyed by collection and id, and raises the collection's
  // change count to 1.
  EXPECT_EQ(sqlite("SELECT k0, k1 FROM unfinished;"), "home|" + std::to_string(t0_ms) + "\n");
  EXPECT_EQ(sqlite("SELECT v0 FROM changes WHERE k1 = 'home';"), "1\n");

  // Dropped while still queued, it is discarded and its lock released.
  const RunRecord record = guard->record;
  // Dropping a guard whose run is still queued deletes the row and frees the lock.
  drop_run_guard(std::move(*guard));
  EXPECT_EQ(read_run_record(store_, "home", record.id), std::nullopt);
  EXPECT_FALSE(is_resource_locked(store_, record));
}

TEST_F(RunRows, FailedRegistrationStoresNothingAndReleasesTheLock) {
  request::Restore restore;
  // The test relies on this path making registration fail.
  restore.options.to = std::filesystem::path("/tmp/\xff");
  auto guard = register_run(store_, "home", restore, Trigger::Cli);
  ASSERT_FALSE(guard);
  // All three tables stay empty, so even the id reservation left no trace.
  EXPECT_EQ(sqlite("SELECT count(*) FROM runs; SELECT count(*) FROM unfinished; SELECT count(*) FROM run_ids;"),
            "0\n0\n0\n");
  RunRecord record;
  record.collection = "home";
  record.id = t0_ms;
  EXPECT_FALSE(is_resource_locked(store_, record));
}

TEST_F(RunRows, RecentRunsAreTheNewestAndEveryUnfinishedOneNewestFirst) {
  // Collection "a" gets 25 runs, with only id 5 unfinished. "ab" checks that a collection sharing
  // a name prefix is kept apart.
  for (std::int64_t id = 1; id <= 25; ++id) save("a", id, id == 5 ? RunStatus::Running : RunStatus::Succeeded);
  save("ab", 100, RunStatus::Queued);
  auto ids = [](const std::vector<RunRecord>& records) {
    std::vector<std::int64_t> list;
    for (const auto& record : records) list.push_back(record.id);
    return list;
  };
  std::vector<std::int64_t> expected;
  for (std::int64_t id = 25; id >= 6; --id) expected.push_back(id);
  expected.push_back(5);
  // A limit of 20 gives the 20 newest, 25 down to 6, plus every unfinished run beyond them, here
  // 5. A limit of 0 gives only the unfinished runs.
  EXPECT_EQ(ids(read_recent_runs(store_, "a", 20)), expected);
  EXPECT_EQ(ids(read_recent_runs(store_, "a", 0)), std::vector<std::int64_t>{5});
  EXPECT_EQ(read_recent_runs(store_, "a", all_runs).size(), 25u);
  EXPECT_EQ(ids(read_recent_runs(store_, "ab", all_runs)), std::vector<std::int64_t>{100});

  // A row this version cannot read is left out; the others are still listed.
  sqlite("UPDATE runs SET v0 = '{\"version\":9}' WHERE k0 = 'a' AND k1 = 24;");
  EXPECT_EQ(read_recent_runs(store_, "a", 2).size(), 2u);  // 25 and the running 5
  EXPECT_EQ(read_run_record(store_, "a", 24), std::nullopt);
}

TEST_F(RunRows, AnUnchangedRunIsParsedOnce) {
  save("home", 7, RunStatus::Queued);
  // Reading the same unchanged text twice parses it once. Saving changes the text, so the next
  // read parses again.
  const auto before = store_.caches->runs.parses();
  ASSERT_TRUE(read_run_record(store_, "home", 7));
  ASSERT_TRUE(read_run_record(store_, "home", 7));
  EXPECT_EQ(store_.caches->runs.parses(), before + 1);
  save("home", 7, RunStatus::Running);
  EXPECT_EQ(read_run_record(store_, "home", 7)->status, RunStatus::Running);
  EXPECT_EQ(store_.caches->runs.parses(), before + 2);
}

// Over its bound the cache lets the oldest runs of the collection that holds the most go first:
// the newest runs of every collection, which every page reads again, stay parsed.
TEST(RunRecordCache, KeepsTheNewestRunsOfEachCollectionUnderItsBound) {
  const auto text = [](const std::string& collection, std::int64_t id) {
    RunRecord record;
    record.collection = collection;
    record.id = id;
    record.label = "backup";
    return write_run_document(record, request::Backup{}).value();
  };
  // The test's unit of bound is twice one document's text plus 400 bytes. The cache holds four
  // units, and the reads below show that this is not enough for all seven documents.
  const std::size_t one = 2 * text("a", 1).size() + 400;
  RunRecordCache cache(4 * one);
  const auto read = [&](const std::string& collection, std::int64_t id) {
    // Returns how many parses the lookup caused: 0 when the entry was held, 1 when it was parsed.
    const auto before = cache.parses();
    EXPECT_EQ(cache.record_of({collection, id}, text(collection, id))->id, id);
    return cache.parses() - before;
  };
  EXPECT_EQ(read("b", 1), 1u);
  for (std::int64_t id = 1; id <= 6; ++id) EXPECT_EQ(read("a", id), 1u);
  EXPECT_LE(cache.held_bytes(), 4 * one);
  // b's only run stays, though older than a's, because entries go first from the collection
  // holding the most.
  EXPECT_EQ(read("b", 1), 0u) << "the other collection's newest run stayed";
  EXPECT_EQ(read("a", 6), 0u);
  EXPECT_EQ(read("a", 1), 1u) << "the oldest went first";
  // A changed text is parsed again, and a text that does not read is not held.
  RunRecord running;
  running.collection = "a";
  running.id = 6;
  running.status = RunStatus::Running;
  EXPECT_EQ(cache.record_of({"a", 6}, write_run_document(running, request::Backup{}).value())->status,
            RunStatus::Running);
  // Text that does not read gives nullopt and is not held.
  EXPECT_EQ(cache.record_of({"a", 9}, "not a run"), std::nullopt);
  // With no bound, forget_below drops every entry of the collection, so after both calls nothing
  // is held.
  cache.forget_below("a", std::nullopt);
  cache.forget_below("b", std::nullopt);
  EXPECT_EQ(cache.held_bytes(), 0u);
}

TEST_F(RunRows, FallbackIdOfAnUnwritableStoreNeverReplacesAnotherRunsRow) {
  save("home", t0_ms, RunStatus::Succeeded);
  const std::string other = sqlite("SELECT v0 FROM runs;");
  // Changing run_ids' value_type leaves reserve_run with a clock-derived id, t0_ms, which the
  // saved row already uses.
  sqlite("UPDATE store_tables SET value_type = 'text' WHERE name = 'run_ids';");

  RunGuard guard = reserve_run(store_, "home", request::Backup{}, Trigger::Schedule);
  EXPECT_EQ(guard.record.id, t0_ms);
  auto saved = save_run_record(store_, guard.record, guard.request);
  ASSERT_FALSE(saved);
  // The save is refused with RunIdTaken, and the other run's row keeps its bytes.
  EXPECT_TRUE(saved.error().is<StateError::RunIdTaken>()) << debug_text(saved.error());
  EXPECT_EQ(sqlite("SELECT v0 FROM runs;"), other);

  // Where the id is free, the first save creates the row and later saves replace it.
  clock_->advance(std::chrono::seconds(1));
  RunGuard free = reserve_run(store_, "home", request::Backup{}, Trigger::Schedule);
  ASSERT_TRUE(save_run_record(store_, free.record, free.request));
  free.record.status = RunStatus::Succeeded;
  ASSERT_TRUE(save_run_record(store_, free.record, free.request));
  EXPECT_EQ(read_run_record(store_, "home", free.record.id)->status, RunStatus::Succeeded);
}

}  // namespace
}  // namespace quarrytide
