#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "state_fixture.hpp"
#include "sys/file_lock.hpp"

namespace quarrytide {
namespace {

using StateTransactions = StateFixture;

std::expected<void, StateError> bump(const StateStore& store, const std::string& collection) {
  return write_state(store, ChangeScope::of_collection(collection),
                     [](WriteTransaction&) -> std::expected<void, StateError> { return {}; });
}

std::uint64_t counter_of(const StateStore& store, const ChangeScope& scope) {
  auto counters = read_change_counters(*store.database).counters;
  auto found = counters.find(scope);
  return found == counters.end() ? 0 : found->second;
}

TEST_F(StateTransactions, CountersStartAtOneRiseAndWrap) {
  auto store = open_store();
  ASSERT_TRUE(bump(store, "home"));
  EXPECT_EQ(counter_of(store, ChangeScope::of_collection("home")), 1u);
  ASSERT_TRUE(bump(store, "home"));
  EXPECT_EQ(counter_of(store, ChangeScope::of_collection("home")), 2u);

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
    outcome->set_value(read_state(*store, [&](ReadTransaction&) -> std::expected<std::uint64_t, StateError> {
      return counter_of(*store, ChangeScope::whole_store());
    }));
  }).detach();
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the nested operation waits on the outer one";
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
  ASSERT_TRUE(bump(store, ""));
  ASSERT_TRUE(write_state(store, ChangeScope::whole_store(),
                          [](WriteTransaction&) -> std::expected<void, StateError> { return {}; }));
  auto counters = read_change_counters(*store.database);
  ASSERT_EQ(counters.counters.size(), 2u);
  EXPECT_EQ(counters.counters.begin()->first, ChangeScope::whole_store());
  EXPECT_EQ(std::next(counters.counters.begin())->first, ChangeScope::of_collection(""));
  EXPECT_EQ(counters.unfinished, (std::set<RunKey>{{"a", 9}, {"b", 1}}));
}

TEST_F(StateTransactions, CountersOfAnUnreadableStateAreEmptyAndSilent) {
  auto database = Database::open_memory();  // no tables: the read fails
  ASSERT_TRUE(database);
  EXPECT_EQ(read_change_counters(**database), ChangeCounters{});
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
  EXPECT_EQ(counter_of(store, ChangeScope::of_collection("home")), 2u * rounds);
}

TEST_F(StateTransactions, TwoProcessesBothLandEveryBump) {
  { auto store = open_store(); }
  constexpr int rounds = 40;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own store and reports through its exit status only.
    auto store = open_state_database(folder_);
    bool ok = store.has_value();
    for (int i = 0; ok && i < rounds; ++i) ok = bump(*store, "home").has_value();
    _exit(ok ? 0 : 1);
  }
  auto store = open_store();
  for (int i = 0; i < rounds; ++i) EXPECT_TRUE(bump(store, "home"));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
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
  EXPECT_EQ(counter_of(store, ChangeScope::of_collection("home")), std::uint64_t{processes * threads * rounds});
  auto writer_lock = sys::LockFile::open(folder_ / "locks" / "state.writers");
  ASSERT_TRUE(writer_lock);
  EXPECT_EQ(writer_lock->try_lock(sys::LockMode::Exclusive), sys::LockAttempt::Taken);
}

}  // namespace
}  // namespace quarrytide
