/*
 * Tests the run store over a state database opened in a temporary folder, with a manual clock
 * shared into the store so that run ids come from a time the test sets. Each helper wraps one step
 * in its own read or write transaction: allocating ids, saving a record with its request, reading
 * the raw stored text, the unfinished set, a collection's next id and the change counters. Later
 * tests build run guards that hold a run's lock file. They then check what dropping a guard,
 * discarding a run or settling queued runs does to rows, unfinished entries and locks.
 */
#include "state/run_store.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "state/lock_files.hpp"
#include "support/manual_clock.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// Seconds and nanoseconds of the clock's start. At zero nanoseconds, the first id allocated is
// these seconds times 1000, which is 1741944413000.
constexpr Timestamp at_09_26_53{1741944413, 0};

// Every record built here shares one label, pid and start time, so tests differ only in
// collection, id, status and trigger.
RunRecord record_of(std::string collection, std::int64_t id, RunStatus status, Trigger trigger = Trigger::Web) {
  RunRecord record;
  record.id = id;
  record.collection = std::move(collection);
  record.label = "backup collection";
  record.trigger = trigger;
  record.pid = 1234;
  record.started = at_09_26_53;
  record.status = status;
  return record;
}

class RunStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_state_database(folder_.path() / "state");
    ASSERT_TRUE(opened);
    store_ = std::move(*opened);
    // The clock is set after opening, so that allocate_run_id and settling read the test's clock
    // instead of real time.
    store_.clock = clock_;
  }

  std::int64_t allocate(const std::string& collection) {
    auto id = write_state(store_, std::nullopt, [&](WriteTransaction& transaction) {
      return allocate_run_id(transaction, *clock_, collection);
    });
    EXPECT_TRUE(id);
    // A failed allocation is reported by the EXPECT and comes back as id 0.
    return id.value_or(0);
  }

  void save(const RunRecord& record, const Request& request = request::Backup{}) {
    auto saved = write_state(store_, std::nullopt, [&](WriteTransaction& transaction) {
      return write_run_record(transaction, record, request);
    });
    ASSERT_TRUE(saved) << to_text(saved.error());
  }

  std::optional<std::string> stored_text(const std::string& collection, std::int64_t id) {
    auto text = read_state(store_, [&](ReadTransaction& transaction) -> std::expected<std::optional<std::string>, StateError> {
      auto runs = QT_TRY(open_runs_table(transaction));
      return QT_TRY(runs.get({collection, id}));
    });
    // A read error and a missing row both come back as nullopt.
    return text.value_or(std::nullopt);
  }

  bool is_unfinished(const std::string& collection, std::int64_t id) {
    // The whole unfinished set is read, and membership is tested by the (collection, id) pair.
    return read_change_counters(store_).unfinished.contains({collection, id});
  }

  std::optional<std::int64_t> next_id(const std::string& collection) {
    auto next = read_state(store_, [&](ReadTransaction& transaction) -> std::expected<std::optional<std::int64_t>, StateError> {
      auto run_ids = QT_TRY(open_run_ids_table(transaction));
      return QT_TRY(run_ids.get(collection));
    });
    return next.value_or(std::nullopt);
  }

  void set_next_id(const std::string& collection, std::int64_t next) {
    ASSERT_TRUE(write_state(store_, std::nullopt, [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
      auto run_ids = QT_TRY(open_run_ids_table(transaction));
      QT_TRY_VOID(run_ids.insert(collection, next));
      return {};
    }));
  }

  std::uint64_t counter(std::optional<std::string> collection) {
    auto counters = read_change_counters(store_).counters;
    auto found = counters.find(ChangeScope{std::move(collection)});
    // A scope with no counter yet reads as 0, so its first change reads as 1.
    return found == counters.end() ? 0 : found->second;
  }

  RunGuard guard_of(const RunRecord& record) {
    // stored is true because each test saves the row itself before building the guard. lock stays
    // empty unless the exclusive lock is taken at once, so a guard of a run locked elsewhere
    // carries no lock.
    RunGuard guard{.record = record, .request = request::Backup{}, .lock = std::nullopt, .store = store_, .stored = true, .log = {}};
    auto lock = open_resource_lock_file(store_.folder, run_lock_resource(record.collection, record.id));
    if (lock && lock->try_lock(sys::LockMode::Exclusive) == sys::LockAttempt::Taken) guard.lock = std::move(*lock);
    return guard;
  }

  TemporaryFolder folder_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(at_09_26_53);
  StateStore store_;
};

TEST_F(RunStore, StoresAQueuedWebBackupExactly) {
  auto id = allocate("main");
  // The id is seconds times 1000 plus the milliseconds, which are 0 here.
  EXPECT_EQ(id, 1741944413000);
  save(record_of("main", id, RunStatus::Queued));
  EXPECT_EQ(stored_text("main", id),
            R"({"calls":[],"collection":"main","finished":null,"id":1741944413000,"kind":"backup","label":"backup collection",)"
            R"("pid":1234,"request":"backup","results":[],"scope":null,"started":"2025-03-14T09:26:53Z","status":"queued",)"
            R"("steps":[],"trigger":"web","version":2})");
  // The stored next id is one above the id just handed out.
  EXPECT_EQ(next_id("main"), 1741944413001);
  EXPECT_TRUE(is_unfinished("main", id));
}

TEST_F(RunStore, RunIdsStrictlyIncreasePerCollection) {
  clock_->set(Timestamp{1741944413, 999'999'999});
  // 999999999 ns is 999 ms, so the id is 1741944413 * 1000 + 999.
  EXPECT_EQ(allocate("main"), 1741944413999);
  // The clock still gives ...3999, but the stored next id ...4000 is higher, and the larger of the
  // two is taken.
  EXPECT_EQ(allocate("main"), 1741944414000);  // the same millisecond
  clock_->set(Timestamp{1741944413 - 3600, 0});
  // The clock's value of 1741940813000 is below the stored next id, so the next id is used.
  EXPECT_EQ(allocate("main"), 1741944414001);  // the clock was set back an hour
  // With no next id stored for "other", the clock's value is taken as it is.
  EXPECT_EQ(allocate("other"), 1741940813000);  // another collection's ids do not count

  // Without its next id, the highest stored id still counts.
  save(record_of("home", 1741950000000, RunStatus::Succeeded));
  // The saved id 1741950000000 is above the clock's value, so the new id is one past it.
  EXPECT_EQ(allocate("home"), 1741950000001);
}

TEST_F(RunStore, AllocationNeverOverflows) {
  constexpr auto last = std::numeric_limits<std::int64_t>::max();
  // A next id at the largest int64 leaves no id that could follow it.
  set_next_id("main", last);
  auto id = write_state(store_, std::nullopt, [&](WriteTransaction& transaction) {
    return allocate_run_id(transaction, *clock_, "main");
  });
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().is<StateError::RunIdsExhausted>());
  // The failed allocation leaves the stored next id unchanged.
  EXPECT_EQ(next_id("main"), last);

  // A stored record id at the maximum blocks allocation the same way for a collection that has no
  // next id.
  save(record_of("home", last, RunStatus::Succeeded));
  EXPECT_FALSE(write_state(store_, std::nullopt, [&](WriteTransaction& transaction) {
    return allocate_run_id(transaction, *clock_, "home");
  }));
}

TEST_F(RunStore, UnfinishedFollowsTheLastSavedStatus) {
  // A Running save adds the key to the unfinished set and a Succeeded save of the same key removes
  // it. A Failed run never joins the set, though its row is kept.
  save(record_of("main", 1, RunStatus::Running));
  EXPECT_TRUE(is_unfinished("main", 1));
  save(record_of("main", 1, RunStatus::Succeeded));
  EXPECT_FALSE(is_unfinished("main", 1));
  save(record_of("main", 2, RunStatus::Failed));
  EXPECT_FALSE(is_unfinished("main", 2));
  EXPECT_TRUE(stored_text("main", 2));
}

TEST_F(RunStore, ARecordThatCannotBeWrittenChangesNothing) {
  save(record_of("main", 1, RunStatus::Queued));
  auto before = stored_text("main", 1);
  auto saved = write_state(store_, std::nullopt, [&](WriteTransaction& transaction) {
    // The Restore target holds a byte that the record cannot be written with, so the whole write
    // fails with RunNotWritten and changes nothing. The Queued text and its unfinished entry stay.
    return write_run_record(transaction, record_of("main", 1, RunStatus::Succeeded),
                            request::Restore{{.to = std::filesystem::path("/srv/\xff")}});
  });
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().is<StateError::RunNotWritten>());
  EXPECT_EQ(stored_text("main", 1), before);
  EXPECT_TRUE(is_unfinished("main", 1));
}

TEST_F(RunStore, DiscardsOnlyReadableQueuedRuns) {
  save(record_of("main", 1, RunStatus::Queued));
  save(record_of("main", 2, RunStatus::Running));
  // Run 3 gets a row whose text holds only a status, not a readable record, and an unfinished
  // entry; both are written straight into the tables.
  ASSERT_TRUE(write_state(store_, std::nullopt, [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
    auto runs = QT_TRY(open_runs_table(transaction));
    QT_TRY_VOID(runs.insert({"main", 3}, R"({"status":"queued"})"));
    auto unfinished = QT_TRY(open_unfinished_table(transaction));
    QT_TRY_VOID(unfinished.insert({"main", 3}, Empty{}));
    return {};
  }));

  struct Case {
    std::int64_t id;
    bool removed;
  } cases[] = {{2, false}, {3, false}, {4, false}, {1, true}, {1, false}};
  std::uint64_t changes = counter("main");
  for (const auto& c : cases) {
    auto removed = discard_queued_run(store_, "main", c.id);
    ASSERT_TRUE(removed) << c.id;
    EXPECT_EQ(*removed, c.removed) << c.id;
    // Every call bumps the collection's counter by one, whether or not it removed a row.
    EXPECT_EQ(counter("main"), ++changes) << c.id;
  }
  EXPECT_FALSE(stored_text("main", 1));
  EXPECT_FALSE(is_unfinished("main", 1));
  EXPECT_TRUE(stored_text("main", 2));
  EXPECT_TRUE(stored_text("main", 3));
  EXPECT_TRUE(is_unfinished("main", 3));
}

TEST_F(RunStore, SettlesQueuedRunsThatNoLiveProcessHolds) {
  // With no runs, settling returns an empty list but still bumps the store-wide counter, the one
  // with scope nullopt, once.
  auto settled = settle_queued_runs(store_);
  ASSERT_TRUE(settled);
  EXPECT_TRUE(settled->empty());
  EXPECT_EQ(counter(std::nullopt), 1u);

  save(record_of("main", 1, RunStatus::Queued, Trigger::Web), request::Prune{{"nas"}});
  save(record_of("main", 2, RunStatus::Queued, Trigger::Schedule));
  save(record_of("main", 3, RunStatus::Queued, Trigger::Web));
  save(record_of("main", 4, RunStatus::Running, Trigger::Web));
  save(record_of("home", 5, RunStatus::Queued, Trigger::Cli));
  // Holding run 3's lock marks it as taken by a live process, so settling must keep it.
  auto held = guard_of(record_of("main", 3, RunStatus::Queued));
  ASSERT_TRUE(held.lock);

  settled = settle_queued_runs(store_);
  ASSERT_TRUE(settled);
  // Runs 1, 2 and 5 are removed, but only the web-triggered run 1 comes back, together with the
  // request it was saved with.
  ASSERT_EQ(settled->size(), 1u);
  EXPECT_EQ((*settled)[0].record, record_of("main", 1, RunStatus::Queued, Trigger::Web));
  EXPECT_EQ((*settled)[0].request, Request(request::Prune{{"nas"}}));
  EXPECT_EQ(counter(std::nullopt), 2u);
  // A row and its unfinished entry stay or go together: the locked queued run and the running run
  // stay, and the rest go.
  for (auto [collection, id, kept] : {std::tuple{"main", 1, false}, {"main", 2, false}, {"main", 3, true},
                                      {"main", 4, true}, {"home", 5, false}}) {
    EXPECT_EQ(stored_text(collection, id).has_value(), kept) << id;
    EXPECT_EQ(is_unfinished(collection, id), kept) << id;
  }
}

TEST_F(RunStore, DroppingAGuardDiscardsARunStillQueued) {
  save(record_of("main", 1, RunStatus::Queued));
  save(record_of("main", 2, RunStatus::Running));
  auto queued = guard_of(record_of("main", 1, RunStatus::Queued));
  ASSERT_TRUE(queued.lock);
  // Dropping the guard of a still-queued run deletes its row and frees its lock file.
  drop_run_guard(std::move(queued));
  EXPECT_FALSE(stored_text("main", 1));
  EXPECT_FALSE(is_lock_held(store_.folder, run_lock_resource("main", 1)));

  // The guard of a Running run leaves its row and its unfinished entry in place.
  drop_run_guard(guard_of(record_of("main", 2, RunStatus::Running)));
  EXPECT_TRUE(stored_text("main", 2));
  EXPECT_TRUE(is_unfinished("main", 2));
}

TEST_F(RunStore, AGuardDroppedWhileInterruptedLeavesItsRunQueued) {
  save(record_of("main", 1, RunStatus::Queued));
  std::stop_source interruption;
  interruption.request_stop();
  RunGuard guard = guard_of(record_of("main", 1, RunStatus::Queued));
  // The guard's token already has a stop requested, so dropping the guard discards nothing.
  guard.stop = interruption.get_token();
  drop_run_guard(std::move(guard));
  EXPECT_TRUE(stored_text("main", 1));
  EXPECT_TRUE(is_unfinished("main", 1));
}

TEST(RunLogPath, KeepsEveryCollectionInAFolderOfItsOwn) {
  const std::filesystem::path state = "/var/lib/quarrytide";
  // Logs go under runs/<collection>/<id>.log, with the id written in decimal, negative ids
  // included.
  EXPECT_EQ(run_log_path(state, "home", 42), state / "runs" / "home" / "42.log");
  EXPECT_EQ(run_log_path(state, "home", -1), state / "runs" / "home" / "-1.log");
  struct Case {
    const char* collection;
    const char* folder;
  } cases[] = {{"", "%"}, {".", "%2e"}, {"..", "%2e2e"}, {"a/b", "%612f62"}, {"%2e", "%253265"}, {"..a", "..a"}};
  for (const auto& c : cases) {
    EXPECT_EQ(run_log_path(state, c.collection, 7), state / "runs" / c.folder / "7.log") << c.collection;
  }
  // A long name whose written form would not fit in a file name: a prefix and a hash.
  const std::string long_name = std::string(126, 'x') + "%" + std::string(4, 'y');
  const std::string folder = run_log_path(state, long_name, 7).parent_path().filename().string();
  EXPECT_LE(folder.size(), 255u);
  EXPECT_EQ(folder.substr(0, 5), "%7878");
  // Two names that differ only in their last bytes still get different folders.
  EXPECT_NE(folder, run_log_path(state, std::string(126, 'x') + "%" + std::string(4, 'z'), 7).parent_path().filename());
  // 127 "%" signs make 1 + 254 = 255 characters, so this folder name comes to exactly 255.
  EXPECT_EQ(run_log_path(state, std::string(127, '%'), 7).parent_path().filename().string().size(), 255u);
}

}  // namespace
}  // namespace quarrytide
