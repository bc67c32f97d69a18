/*
 * Checks the queries over runs that are still going: which runs use or wait for a named hold, and
 * which running runs are live. It also checks running_step. The fixture saves runs with a chosen
 * second step, and the returned guard keeps each run's lock. A run counts only while its lock is
 * held and its step is running. The caches parse a saved run's text once until that text changes,
 * and finished runs are dropped from them.
 */
#include "state/live_runs.hpp"

#include <gtest/gtest.h>

#include "state/run_rows.hpp"
#include "state/state_caches.hpp"
#include "state_fixture.hpp"

namespace quarrytide {
namespace {

class LiveRuns : public ClockedStateFixture {
 protected:
  // A fixed start time makes each run's recorded times predictable.
  LiveRuns() : ClockedStateFixture(Timestamp{1'772'330'413, 0}) {}

  // A run of `collection` whose one step has the status and holds given, saved as running.
  RunGuard saved(const std::string& collection, RunStatus step_status, Holds holds) {
    auto guard = register_run(store_, collection, request::Backup{}, Trigger::Schedule);
    EXPECT_TRUE(guard);
    clock_->advance(std::chrono::milliseconds(1));
    guard->record.status = RunStatus::Running;
    // The first step has finished. The second step carries the status and holds under test, which
    // makes it the step the queries look at.
    guard->record.steps = {StepRecord{.label = "first", .status = RunStatus::Succeeded},
                           StepRecord{.label = "backup", .status = step_status, .holds = std::move(holds)}};
    EXPECT_TRUE(save_run_record(store_, guard->record, guard->request));
    // The guard is moved out so that the run's lock stays held for as long as the test keeps it.
    return std::move(*guard);
  }

  static std::vector<std::string> collections(const std::vector<RunRecord>& runs) {
    std::vector<std::string> names;
    for (const RunRecord& run : runs) names.push_back(run.collection);
    return names;
  }
};

TEST_F(LiveRuns, OnlyTheRunningStepOfARunWhoseLockIsHeldCounts) {
  // Holds list what a step holds and, optionally, the one thing it waits for.
  RunGuard using_cpu = saved("b-using", RunStatus::Running, Holds{{"cpu", "upload"}, std::nullopt});
  RunGuard waiting = saved("a-waiting", RunStatus::Running, Holds{{}, "cpu"});
  RunGuard left = saved("c-left", RunStatus::Running, Holds{{"cpu"}, "upload"});
  RunGuard not_started = saved("d-queued", RunStatus::Queued, Holds{{"cpu"}, "cpu"});
  RunGuard also_waiting = saved("e-waiting", RunStatus::Running, Holds{{"download"}, "cpu"});
  // Once left behind, the run's lock is no longer held by a guard, so c-left drops out of every
  // query even though its step is still running.
  leave_run_behind(std::move(left));

  EXPECT_EQ(collections(runs_using(store_, "cpu")), std::vector<std::string>{"b-using"});
  EXPECT_EQ(collections(runs_using(store_, "upload")), std::vector<std::string>{"b-using"});
  // e-waiting holds download while waiting for cpu, so it counts as waiting. d-queued is excluded
  // because its step is only queued.
  EXPECT_EQ(collections(runs_waiting_for(store_, "cpu")), (std::vector<std::string>{"a-waiting", "e-waiting"}));
  EXPECT_TRUE(runs_waiting_for(store_, "upload").empty());
  std::vector<std::string> live;
  for (const auto& run : live_running_runs(store_)) live.push_back(run->collection);
  // Runs come back in collection-name order here, not in the order they were saved (b, a, c, d,
  // e).
  EXPECT_EQ(live, (std::vector<std::string>{"a-waiting", "b-using", "e-waiting"}));

  const RunRecord record = *live_running_runs(store_).front();
  ASSERT_NE(running_step(record), nullptr);
  EXPECT_EQ(running_step(record)->label, "backup");
  // A record with no steps has no running step.
  EXPECT_EQ(running_step(RunRecord{}), nullptr);
}

TEST_F(LiveRuns, AnUnchangedTextIsParsedOnceAndAFinishedRunIsLetGo) {
  RunGuard waiting = saved("a-waiting", RunStatus::Running, Holds{{}, "cpu"});
  RunGuard using_cpu = saved("b-using", RunStatus::Running, Holds{{"cpu"}, std::nullopt});
  const std::uint64_t before = store_.caches->unfinished.parses();
  for (int pass = 0; pass < 5; ++pass) EXPECT_EQ(live_running_runs(store_).size(), 2u);
  // Five passes over two unchanged runs parse each text only once.
  EXPECT_EQ(store_.caches->unfinished.parses() - before, 2u);

  // A changed run is parsed again, the other not; one that ended is no longer read.
  waiting.record.steps[1].holds = Holds{{"cpu"}, std::nullopt};
  ASSERT_TRUE(save_run_record(store_, waiting.record, waiting.request));
  // The resaved run now holds cpu, so two runs use it, and only that run's new text is parsed
  // again.
  EXPECT_EQ(runs_using(store_, "cpu").size(), 2u);
  EXPECT_EQ(store_.caches->unfinished.parses() - before, 3u);
  using_cpu.record.status = RunStatus::Succeeded;
  using_cpu.record.steps[1].status = RunStatus::Succeeded;
  ASSERT_TRUE(save_run_record(store_, using_cpu.record, using_cpu.request));
  EXPECT_EQ(collections(runs_using(store_, "cpu")), std::vector<std::string>{"a-waiting"});
  // The run saved as finished is no longer returned and is not parsed again.
  EXPECT_EQ(store_.caches->unfinished.parses() - before, 3u);
}

}  // namespace
}  // namespace quarrytide
