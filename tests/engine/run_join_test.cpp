// Joining a run that another holder of its run lock runs: the wait shown while it lasts, the
// other run's results reported, a run let go unfinished dequeued, and the stops that end a wait.
#include "engine/run_join.hpp"

#include <future>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "base/process_signal.hpp"
#include "engine/other_run_fixture.hpp"
#include "engine/run_registry.hpp"
#include "state/lock_files.hpp"
#include "state/lock_wait.hpp"
#include "state/run_store.hpp"
#include "support/captured_streams.hpp"
#include "support/process.hpp"

namespace quarrytide {
namespace {

using RunJoin = OtherRunFixture;

TEST_F(RunJoin, AJoinWaitsForTheOtherRunAndReportsItsResults) {
  CapturedStreams streams;
  auto registry = std::make_shared<RunRegistry>();
  RunRecord other = other_run(RunStatus::Running);
  store_record(other);
  auto held = hold_run_lock(other);

  auto joined = std::async(std::launch::async,
                           [&] { return join_run(store, other, registry.get(), ProcessSignal::instance()); });

  // While it waits, the wait is shown with the other run as its holder.
  ASSERT_TRUE(eventually([&] { return !registry->waiting().empty(); }));
  auto wait = std::get<run_activity::WaitingFor>(registry->waiting().begin()->second);
  EXPECT_EQ(wait.by.front().pid, 4242u);

  other.status = RunStatus::SucceededWithWarnings;
  other.results = {ResultRecord{.level = ResultLevel::Warning, .text = "run result"}};
  other.steps = {StepRecord{.label = "snapshot", .results = {ResultRecord{.text = "step result"}}}};
  store_record(other);
  held = HeldLocks{};

  EXPECT_EQ(joined.get(),
            RunResult(run_result::Joined{
                .label = "backup of docs", .trigger = Trigger::Schedule, .pid = 4242, .level = ResultLevel::Warning}));
  EXPECT_TRUE(registry->waiting().empty());
  const std::string out = streams.take_out();
  EXPECT_NE(out.find("run result"), std::string::npos) << out;
  EXPECT_NE(out.find("step result"), std::string::npos) << out;
}

TEST_F(RunJoin, ARunLetGoWithoutFinishingIsDequeued) {
  RunRecord other = other_run(RunStatus::Queued);
  store_record(other);
  {
    // The lock is free at once: the other process let go of its run still queued.
    EXPECT_EQ(join_run(store, other, nullptr, ProcessSignal::instance()), RunResult(run_result::Dequeued{"cancelled while waiting"}));
  }
  {
    // A record that is gone counts the same.
    RunRecord missing = other;
    missing.id = 43;
    EXPECT_EQ(join_run(store, missing, nullptr, ProcessSignal::instance()), RunResult(run_result::Dequeued{"cancelled while waiting"}));
  }
}

TEST_F(RunJoin, AnInterruptedJoinEndsWithTheStop) {
  RunRecord other = other_run(RunStatus::Running);
  store_record(other);
  auto held = hold_run_lock(other);
  std::stop_source interruption;
  interruption.request_stop();
  EXPECT_EQ(join_run(store, other, nullptr, ProcessSignal::instance(), interruption.get_token()),
            RunResult(run_result::Error{"interrupted while waiting"}));
}

TEST_F(RunJoin, ARaisedStopEndsTheJoinAtOnceAndLeavesNoWaiterRunning) {
  const std::size_t waiters_before = LockWait::running_count();
  RunRecord other = other_run(RunStatus::Running);
  store_record(other);
  auto held = hold_run_lock(other);
  std::stop_source stop;
  // The join shows its wait once its waiter runs: the hook that raises the stop.
  std::promise<void> waiting;
  bool shown = false;
  auto registry = std::make_shared<RunRegistry>([&](std::string_view) {
    if (shown) return;
    shown = true;
    waiting.set_value();
  });
  RunResult result;
  std::thread join([&] { result = join_run(store, other, registry.get(), ProcessSignal::instance(), stop.get_token()); });
  waiting.get_future().get();
  stop.request_stop();
  join.join();
  EXPECT_EQ(result, RunResult(run_result::Error{"interrupted while waiting"}));
  EXPECT_TRUE(registry->waiting().empty());
  EXPECT_EQ(LockWait::running_count(), waiters_before);
}

}  // namespace
}  // namespace quarrytide
