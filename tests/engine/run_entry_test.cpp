// Entering and claiming runs: the queue of equal requests, reserved runs that find their kind
// busy, queued runs that wait their turn in id order or are removed or interrupted while waiting,
// and prune requests split between the runs of one command.
#include "engine/run_entry.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "base/process_signal.hpp"
#include "engine/engine_fixture.hpp"
#include "state/lock_files.hpp"
#include "state/ledger_store.hpp"
#include "state/lock_wait.hpp"
#include "state/run_locks.hpp"
#include "support/process.hpp"

namespace quarrytide {
namespace {

namespace r = run_result;

struct RunEntry : EngineFixture {
  RunGuard queued(Request request) {
    auto entered =
        enqueue_request(configuration, *configuration.services->store, home(), std::move(request), Trigger::Web);
    EXPECT_TRUE(entered && std::holds_alternative<RunGuard>(*entered));
    return std::move(std::get<RunGuard>(*entered));
  }
  // Holds the kind locks of a request as a run of another process would.
  HeldLocks hold_kind(const Request& request) {
    HeldLocks held;
    auto taken = try_lock_resources(configuration.services->store->folder, kind_lock_requests("home", request), held);
    EXPECT_TRUE(taken && std::holds_alternative<AllTaken>(*taken));
    return held;
  }
  std::size_t stored_runs() { return list_queued_requests(*configuration.services->store, "home").size(); }
  RequestResults execute(RunGuard guard, InflightSet& inflight, const StepExecutor& step) {
    return execute_request(configuration, home(), std::move(guard), inflight, step);
  }
};

const StepExecutor no_step = [](const Configuration&, const RunContext&, const StepKind&) {};

TEST_F(RunEntry, AnEqualRequestQueuedOrRunningIsNotQueuedTwice) {
  const auto enter = [&](Request request) {
    return enqueue_request(configuration, *configuration.services->store, home(), std::move(request), Trigger::Cli);
  };
  const auto joins = [&](const RunGuard& first, Request request) {
    auto second = enter(std::move(request));
    ASSERT_TRUE(second);
    ASSERT_TRUE(std::holds_alternative<AlreadyQueued>(*second));
    EXPECT_EQ(std::get<AlreadyQueued>(*second).record.id, first.record.id);
  };
  RunGuard backup = queued(request::Backup{});
  joins(backup, request::Backup{});
  // Still while it runs: a second click or command joins the run under way.
  backup.record.status = RunStatus::Running;
  ASSERT_TRUE(save_run_record(*configuration.services->store, backup.record, backup.request));
  joins(backup, request::Backup{});
  EXPECT_EQ(stored_runs(), 1u);

  const Request check = request::Check{{{"a", CheckReading{CheckReading::Structure{}}}}};
  RunGuard one = queued(check);
  joins(one, check);
  // Another repository, another reading, a restore: each a run of its own.
  RunGuard other = queued(request::Check{{{"b", CheckReading{CheckReading::Structure{}}}}});
  RunGuard subset = queued(request::Check{{{"a", CheckReading{CheckReading::Subset{1, 3}}}}});
  RunGuard restore = queued(request::Restore{});
  RunGuard again = queued(request::Restore{});
  EXPECT_NE(restore.record.id, again.record.id);
  EXPECT_EQ(stored_runs(), 6u);
}

TEST_F(RunEntry, AQueuedRunOfAnEndedProcessDoesNotHoldUpAnEqualRequest) {
  RunGuard first = queued(request::Backup{});
  first.lock.reset();  // its process is gone: nobody holds its run lock
  auto second = enqueue_request(configuration, *configuration.services->store, home(), request::Backup{}, Trigger::Web);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<RunGuard>(*second));
}

TEST_F(RunEntry, AReservedRunWhoseKindIsBusyEndsRunningAlreadyAndIsNeverStored) {
  auto held = hold_kind(request::Backup{});
  auto entered =
      enqueue_request(configuration, *configuration.services->store, home(), request::Backup{}, Trigger::Schedule);
  ASSERT_TRUE(entered && std::holds_alternative<RunGuard>(*entered));
  RunGuard guard = std::move(std::get<RunGuard>(*entered));
  const std::int64_t id = guard.record.id;
  InflightSet inflight;
  bool ran = false;
  auto results = execute(std::move(guard), inflight, [&](const Configuration&, const RunContext&, const StepKind&) {
    ran = true;
  });
  EXPECT_EQ(results.collection, "home");
  EXPECT_EQ(results.results, std::vector<RunResult>{r::RunningAlready{}});
  EXPECT_FALSE(ran);
  EXPECT_FALSE(read_run_record(*configuration.services->store, "home", id));
}

TEST_F(RunEntry, QueuedBackupsStartInIdOrder) {
  HeldLocks held = hold_kind(request::Backup{});
  std::vector<RunGuard> guards;
  // Three backups queued through separate requests (an equal one would be already queued).
  for (int i = 0; i < 3; ++i) {
    auto registered = register_run(*configuration.services->store, "home", request::Backup{}, Trigger::Web);
    ASSERT_TRUE(registered);
    guards.push_back(std::move(*registered));
  }
  std::mutex mutex;
  std::vector<std::int64_t> order;
  const StepExecutor step = [&](const Configuration&, const RunContext& context, const StepKind& kind) {
    std::lock_guard lock(mutex);
    if (std::holds_alternative<step_kind::Snapshot>(kind)) order.push_back(context.live_run->run_id());
  };
  std::vector<std::int64_t> ids;
  std::vector<std::future<RequestResults>> runs;
  // Started in reverse, so that only the queue orders them.
  for (auto it = guards.rbegin(); it != guards.rend(); ++it) {
    ids.insert(ids.begin(), it->record.id);
    runs.push_back(std::async(std::launch::async, [&, guard = std::move(*it)]() mutable {
      InflightSet inflight;
      return execute(std::move(guard), inflight, step);
    }));
  }
  ASSERT_TRUE(eventually([&] { return run_registry(*configuration.services)->waiting().size() == 3; }));
  held = HeldLocks{};
  for (auto& run : runs) run.get();
  EXPECT_EQ(order, ids);
  EXPECT_TRUE(run_registry(*configuration.services)->waiting().empty());
}

TEST_F(RunEntry, ARunRemovedWhileItWaitsEndsDequeued) {
  auto held = hold_kind(request::Backup{});
  RunGuard guard = queued(request::Backup{});
  const std::int64_t id = guard.record.id;
  auto run = std::async(std::launch::async, [&, guard = std::move(guard)]() mutable {
    InflightSet inflight;
    return execute(std::move(guard), inflight, no_step);
  });
  ASSERT_TRUE(eventually([&] { return !run_registry(*configuration.services)->waiting().empty(); }));
  auto wait = std::get<run_activity::WaitingFor>(run_registry(*configuration.services)->waiting().begin()->second);
  EXPECT_EQ(wait.lock, "backup collection");
  ASSERT_TRUE(discard_queued_run(*configuration.services->store, "home", id));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(run.get().results, std::vector<RunResult>{r::Dequeued{"cancelled while waiting"}});
}

TEST_F(RunEntry, AnInterruptionEndsAWaitingRunWithAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The interruption cannot be taken back, so it happens in a process of its own, which reports
  // by its exit code: 0 when the run ended as it should.
  EXPECT_EXIT(
      {
        auto exit_with = [&](int code) {
          std::error_code ignored;
          std::filesystem::remove_all(temporary.path(), ignored);
          std::_Exit(code);
        };
        auto ahead = register_run(*configuration.services->store, "home", request::Backup{}, Trigger::Web);
        auto waiting = register_run(*configuration.services->store, "home", request::Backup{}, Trigger::Web);
        if (!ahead || !waiting) exit_with(2);
        const std::int64_t id = waiting->record.id;
        auto run = std::async(std::launch::async, [&, guard = std::move(*waiting)]() mutable {
          InflightSet inflight;
          return execute(std::move(guard), inflight, no_step);
        });
        if (!eventually([&] { return run_registry(*configuration.services)->waiting().size() == 1; })) exit_with(3);
        configuration.services->stop_source.request_stop();
        if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) exit_with(4);
        if (run.get().results != std::vector<RunResult>{r::Error{"interrupted while waiting"}}) exit_with(5);
        if (!run_registry(*configuration.services)->waiting().empty()) exit_with(6);
        // Left queued for the next server start, which settles it.
        if (!read_run_record(*configuration.services->store, "home", id)) exit_with(7);
        exit_with(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(RunEntry, AScheduledCheckThatFindsItsKindBusyLeavesItsSubsetsOwed) {
  // The road of the scheduler and of `due`: a reserved run, claimed in a single attempt.
  const Request check = request::Check{{{"a", CheckReading{CheckReading::Subset{3, 10}}}}};
  auto held = hold_kind(check);
  auto entered = enqueue_request(configuration, *configuration.services->store, home(), check, Trigger::Schedule);
  ASSERT_TRUE(entered && std::holds_alternative<RunGuard>(*entered));
  InflightSet inflight;
  auto executed = execute(std::move(std::get<RunGuard>(*entered)), inflight, no_step);
  EXPECT_EQ(executed.results, std::vector<RunResult>{r::RunningAlready{}});
  EXPECT_EQ(load_ledger(*configuration.services->store).checks["a"].owed, std::set<std::uint32_t>{3});
}

TEST_F(RunEntry, ARaisedStopEndsAWaitingRunAtOnceAndLeavesNoWaiterRunning) {
  const std::size_t waiters_before = LockWait::running_count();
  auto held = hold_kind(request::Backup{});
  RunGuard guard = queued(request::Backup{});
  std::stop_source& stop = configuration.services->stop_source;
  // The run shows its wait once its waiter runs: the hook that raises the stop.
  std::promise<std::size_t> waiting;
  bool shown = false;
  configuration.services->registry = std::make_shared<RunRegistry>([&](std::string_view) {
    if (shown || run_registry(*configuration.services)->waiting().empty()) return;
    shown = true;
    waiting.set_value(LockWait::running_count());
  });
  RequestResults results;
  std::thread run([&, guard = std::move(guard)]() mutable {
    InflightSet inflight;
    results = execute(std::move(guard), inflight, no_step);
  });
  EXPECT_EQ(waiting.get_future().get(), waiters_before + 1);
  stop.request_stop();
  run.join();
  EXPECT_EQ(results.results, std::vector<RunResult>{r::Error{"interrupted while waiting"}});
  EXPECT_TRUE(run_registry(*configuration.services)->waiting().empty());
  EXPECT_EQ(LockWait::running_count(), waiters_before);
}

TEST_F(RunEntry, RunsOfOneCommandPruneEachRepositoryOnce) {
  InflightSet inflight;
  std::mutex mutex;
  std::vector<std::vector<std::string>> pruned;
  const StepExecutor step = [&](const Configuration&, const RunContext&, const StepKind& kind) {
    std::lock_guard lock(mutex);
    if (const auto* prune = std::get_if<step_kind::Prune>(&kind)) pruned.back().push_back(prune->repo);
  };
  pruned.emplace_back();
  (void)execute(queued(request::Prune{{"a", "b"}}), inflight, step);
  pruned.emplace_back();
  (void)execute(queued(request::Prune{{"b", "home"}}), inflight, step);
  // The steps of one run may run at once: the order within a run is not fixed.
  for (auto& run : pruned) std::ranges::sort(run);
  EXPECT_EQ(pruned, (std::vector<std::vector<std::string>>{{"a", "b"}, {"home"}}));

  // Everything taken: no results, and the queued run is gone.
  pruned.emplace_back();
  auto none = execute(queued(request::Prune{{"a", "home"}}), inflight, step);
  EXPECT_TRUE(none.results.empty());
  EXPECT_TRUE(pruned.back().empty());
  EXPECT_EQ(stored_runs(), 0u);
  EXPECT_TRUE(inflight.taken.contains("prune:home"));
}

}  // namespace
}  // namespace quarrytide
