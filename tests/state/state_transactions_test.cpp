/*
 * Exercises write_state, read_state and read_change_counters on a store opened by StateFixture.
 * Each scoped write raises one change counter, a failing body rolls back, and a nested call on one
 * thread must not block. Writes from several threads or forked processes must all land. Forked
 * children open their own store from folder_, report only through their exit status or a pipe, and
 * leave by _exit. The parent then checks counters and rows, often through the sqlite helper. The
 * last tests kill writers mid-run and hold a write open in an external sqlite shell, checking
 * durability and that readers are not blocked.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <future>
#include <limits>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "state_fixture.hpp"
#include "sys/file_lock.hpp"

namespace quarrytide {
namespace {

using StateTransactions = StateFixture;

// Commits an empty body under the collection's scope, so the only change made is the counter raise
// that write_state adds for that scope.
std::expected<void, StateError> bump(const StateStore& store, const std::string& collection) {
  return write_state(store, ChangeScope::of_collection(collection),
                     [](WriteTransaction&) -> std::expected<void, StateError> { return {}; });
}

// Reads every counter in a read of its own and yields 0 for a scope that has no row.
std::uint64_t counter_of(const StateStore& store, const ChangeScope& scope) {
  auto counters = read_change_counters(store).counters;
  auto found = counters.find(scope);
  return found == counters.end() ? 0 : found->second;
}

TEST_F(StateTransactions, CountersStartAtOneRiseAndWrap) {
  auto store = open_store();
  ASSERT_TRUE(bump(store, "home"));
  EXPECT_EQ(counter_of(store, ChangeScope::of_collection("home")), 1u);
  ASSERT_TRUE(bump(store, "home"));
  EXPECT_EQ(counter_of(store, ChangeScope::of_collection("home")), 2u);

  // Stores the largest uint64 in the row with no collection, which the whole-store scope reads.
  // The write has no scope, so it raises nothing, and the next whole-store write must wrap the
  // counter to 0.
  ASSERT_TRUE(write_state(store, std::nullopt, [](WriteTransaction& transaction) -> std::expected<void, StateError> {
    auto changes = QT_TRY(open_changes_table(transaction));
    return changes.insert(std::nullopt, std::numeric_limits<std::uint64_t>::max());
  }));
  ASSERT_TRUE(write_state(store, ChangeScope::whole_store(),
                          [](WriteTransaction&) -> std::expected<void, StateError> { return {}; }));
  EXPECT_EQ(counter_of(store, ChangeScope::whole_store()), 0u);
}

TEST_F(StateTransactions, FailingBodyLeavesRowsAndCountersAsTheyWere) {
  auto store = open_store();
  ASSERT_TRUE(bump(store, "home"));
  auto result = write_state(store, ChangeScope::of_collection("home"),
                            [](WriteTransaction& transaction) -> std::expected<int, StateError> {
                              auto ids = QT_TRY(open_run_ids_table(transaction));
                              QT_TRY_VOID(ids.insert("home", 5));
                              // The row inserted above must roll back with this error, and the
                              // raise for "home" must not happen, leaving it at 1 from the first
                              // bump.
                              return std::unexpected(StateError::Dequeued{});
                            });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<StateError::Dequeued>());
  EXPECT_EQ(counter_of(store, ChangeScope::of_collection("home")), 1u);
  EXPECT_EQ(sqlite("SELECT count(*) FROM run_ids;"), "0\n");
}

TEST_F(StateTransactions, NestedOperationOnTheSameThreadDoesNotWaitOnItself) {
  auto store = std::make_shared<StateStore>(open_store());
  // On a thread of its own, so that a regression ends the test within its bound instead of
  // hanging it: the thread (and the store it shares) is then left behind and the process ends.
  auto outcome = std::make_shared<std::promise<std::expected<std::uint64_t, StateError>>>();
  auto result = outcome->get_future();
  std::thread([store, outcome] {
    // counter_of runs read_change_counters inside this read, a second operation on the same store
    // and thread. It must finish instead of waiting on the outer read, and it reads 0 because
    // nothing was written.
    outcome->set_value(read_state(*store, [&](ReadTransaction&) -> std::expected<std::uint64_t, StateError> {
      return counter_of(*store, ChangeScope::whole_store());
    }));
  }).detach();
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the nested operation waits on the outer one";
    // _Exit ends the process at once, without joining or destroying the detached thread that still
    // holds the store.
    std::_Exit(1);
  }
  auto outer = result.get();
  ASSERT_TRUE(outer);
  EXPECT_EQ(*outer, 0u);
}

TEST_F(StateTransactions, CountersListTheUnfinishedRunsAndNoneFirst) {
  auto store = open_store();
  ASSERT_TRUE(write_state(store, std::nullopt, [](WriteTransaction& transaction) -> std::expected<void, StateError> {
    auto unfinished = QT_TRY(open_unfinished_table(transaction));
    QT_TRY_VOID(unfinished.insert({"b", 1}, Empty{}));
    return unfinished.insert({"a", 9}, Empty{});
  }));
  // An empty collection name is a scope of its own, distinct from the whole store.
  ASSERT_TRUE(bump(store, ""));
  ASSERT_TRUE(write_state(store, ChangeScope::whole_store(),
                          [](WriteTransaction&) -> std::expected<void, StateError> { return {}; }));
  auto counters = read_change_counters(store);
  ASSERT_EQ(counters.counters.size(), 2u);
  // The whole-store scope sorts ahead of every collection, the empty one included, so it comes
  // first in the map.
  EXPECT_EQ(counters.counters.begin()->first, ChangeScope::whole_store());
  EXPECT_EQ(std::next(counters.counters.begin())->first, ChangeScope::of_collection(""));
  // Unfinished runs come back ordered by key, whatever order they were inserted in.
  EXPECT_EQ(counters.unfinished, (std::set<RunKey>{{"a", 9}, {"b", 1}}));
}

TEST_F(StateTransactions, CountersOfAnUnreadableStateAreEmptyAndSilent) {
  auto database = Database::open_memory();  // no tables: the read fails
  ASSERT_TRUE(database);
  StateStore store;
  store.database = std::move(*database);
  // Without tables, read_change_counters returns default counters instead of an error and records
  // no event.
  EXPECT_EQ(read_change_counters(store), ChangeCounters{});
  EXPECT_TRUE(events().empty());
}

TEST_F(StateTransactions, TwoThreadsBothLandEveryBump) {
  auto store = open_store();
  constexpr int rounds = 50;
  auto writer = [&] {
    for (int i = 0; i < rounds; ++i) EXPECT_TRUE(bump(store, "home"));
  };
  std::thread first(writer);
  std::thread second(writer);
  first.join();
  second.join();
  // 50 bumps from each of the two threads make 100, so neither thread lost a bump to the other.
  EXPECT_EQ(counter_of(store, ChangeScope::of_collection("home")), 2u * rounds);
}

TEST_F(StateTransactions, TwoProcessesBothLandEveryBump) {
  { auto store = open_store(); }
  // The block above created the store and released it before the fork, so the child opens the
  // existing file instead of sharing this process's store.
  constexpr int rounds = 40;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own store and reports through its exit status only.
    auto store = open_state_database(folder_);
    bool ok = store.has_value();
    for (int i = 0; ok && i < rounds; ++i) ok = bump(*store, "home").has_value();
    // _exit skips the test framework's teardown and the atexit handlers the child inherited from
    // the parent.
    _exit(ok ? 0 : 1);
  }
  auto store = open_store();
  for (int i = 0; i < rounds; ++i) EXPECT_TRUE(bump(store, "home"));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // 40 bumps from each process, 80 in all.
  EXPECT_EQ(counter_of(store, ChangeScope::of_collection("home")), 2u * rounds);
}

// Writers of several processes, each with several threads, take their turns on the writer lock:
// every write lands, none gives up on a busy file, and the lock is free again at the end.
TEST_F(StateTransactions, ManyWritingProcessesEachLandEveryWrite) {
  { auto store = open_store(); }
  constexpr int processes = 4;
  constexpr int threads = 3;
  constexpr int rounds = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto store = open_state_database(folder_);
      if (!store) _exit(1);
      std::atomic<bool> ok = true;
      std::vector<std::thread> writers;
      for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&] {
          for (int i = 0; i < rounds; ++i) {
            if (!bump(*store, "home")) ok = false;
          }
        });
      }
      for (auto& writer : writers) writer.join();
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  auto store = open_store();
  // 4 processes times 3 threads times 25 rounds gives 300 bumps.
  EXPECT_EQ(counter_of(store, ChangeScope::of_collection("home")), std::uint64_t{processes * threads * rounds});
  auto writer_lock = sys::LockFile::open(folder_ / "locks" / "state.writers");
  ASSERT_TRUE(writer_lock);
  // Taking the writer lock exclusively now shows that no process left it held.
  EXPECT_EQ(writer_lock->try_lock(sys::LockMode::Exclusive), sys::LockAttempt::Taken);
}

// A writer killed at any moment loses nothing it committed, and leaves a whole file behind:
// each round a child commits rows of a few pages each (one row and one bump a transaction) and
// reports every commit on a pipe, and is killed after a random number of them.
TEST_F(StateTransactions, KilledWritersLoseNoCommitAndLeaveAWholeFile) {
  { auto store = open_store(); }
  // A fixed seed makes the kill points the same on every run.
  std::mt19937 random(20261214);
  std::uint64_t confirmed = 0;
  for (int round = 0; round < 12; ++round) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      auto store = open_state_database(folder_);
      if (!store) _exit(1);
      // 9000 bytes of one letter per round, so each row spans several pages.
      const std::string payload(9000, static_cast<char>('a' + round));
      for (std::uint64_t i = 0;; ++i) {
        auto written = write_state(*store, ChangeScope::of_collection("home"),
                                   [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
                                     auto rows = QT_TRY(open_keyed_text_table(transaction, "repo_ids"));
                                     // Keys built from round and index never repeat across rounds,
                                     // so each committed transaction adds exactly one row.
                                     return rows.insert(std::to_string(round) + "/" + std::to_string(i), payload);
                                   });
        if (!written) _exit(1);
        const char done = 1;
        // The byte is written only after write_state has returned, that is, after the commit.
        if (::write(report[1], &done, 1) != 1) _exit(1);
      }
    }
    ::close(report[1]);
    // Between 1 and 40 reports are awaited before the kill, and the read loop also stops early if
    // the pipe ends.
    const int before_kill = 1 + static_cast<int>(random() % 40);
    char byte = 0;
    for (int i = 0; i < before_kill && ::read(report[0], &byte, 1) == 1; ++i) ++confirmed;
    ASSERT_EQ(kill(child, SIGKILL), 0);
    // Commits reported before the kill landed too.
    while (::read(report[0], &byte, 1) == 1) ++confirmed;
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A writer that failed exits with status 1 instead of dying by the signal, which this
    // assertion catches.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    auto store = open_store();
    const std::uint64_t counted = counter_of(store, ChangeScope::of_collection("home"));
    // The commit under way at the kill may have landed without its report.
    EXPECT_GE(counted, confirmed) << "round " << round;
    EXPECT_LE(counted, confirmed + 1) << "round " << round;
    // The recount is carried forward, so the next round's bounds start from what is really in the
    // file.
    confirmed = counted;
    const std::string rows = sqlite("SELECT count(*) FROM repo_ids;");
    // One row per commit, so the row count must equal the counter: no commit landed only in part.
    EXPECT_EQ(rows, std::to_string(counted) + "\n");
  }
  // After twelve kills, SQLite's integrity check must still find the file whole.
  EXPECT_EQ(sqlite("PRAGMA integrity_check;"), "ok\n");
}

// A reader of another process is never held up by a writer, even one whose changes spill into
// the files before it commits.
TEST_F(StateTransactions, AProcessReadsWhileAnotherWrites) {
  {
    auto store = open_store();
    ASSERT_TRUE(bump(store, "home"));
  }
  // 200 blobs of 3000 bytes give the writer's update far more changed pages than its one-page
  // cache holds.
  sqlite("CREATE TABLE filler (x BLOB);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
         "INSERT INTO filler SELECT randomblob(3000) FROM n;");
  const auto started = root_ / "started";
  const auto go_on = root_ / "go-on";
  // Two FIFOs: the shell writes to the first once its transaction is open, then blocks reading the
  // second until this process lets it commit.
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(go_on.c_str(), 0600), 0);
  auto store = open_store();
  // The writer: a small page cache, so its changes leave memory mid-transaction; it waits on the
  // second pipe before it commits.
  auto writer = std::async(std::launch::async, [&] {
    // busy_timeout lets the shell wait out other connections, BEGIN IMMEDIATE takes the write lock
    // at once, and setting v0 to 7 changes every counter row.
    return run_program({sqlite_shell(), state_path().string()},
                       {.input = "PRAGMA busy_timeout = 30000;\nPRAGMA cache_size = 1;\nBEGIN IMMEDIATE;\n"
                                 "UPDATE changes SET v0 = 7;\nUPDATE filler SET x = randomblob(3000);\n"
                                 ".shell echo started > " + started.string() + "\n.shell cat " + go_on.string() +
                                 "\nCOMMIT;\n"});
  });
  // Opening the FIFO blocks until the shell writes to it, so after this line the shell's write
  // transaction is open with both updates done.
  EXPECT_FALSE(read_text_file(started).empty());
  // The read runs while the writer holds uncommitted changes, and it must see the committed
  // counter.
  auto during = read_state(store, [](ReadTransaction& transaction) -> std::expected<std::uint64_t, StoreError> {
    auto changes = QT_TRY(open_changes_table(transaction));
    auto counter = QT_TRY(changes.get(std::optional<std::string>("home")));
    return counter.value_or(0);
  });
  write_text_file(go_on, "go on\n");
  const auto written = writer.get();
  EXPECT_EQ(written.exit_code, 0) << written.err;
  ASSERT_TRUE(during) << debug_text(during.error());
  // 1 is the value from the single bump made before the writer started, and 7 appears only after
  // the writer commits.
  EXPECT_EQ(*during, 1u);
  EXPECT_EQ(counter_of(store, ChangeScope::of_collection("home")), 7u);
}

}  // namespace
}  // namespace quarrytide
