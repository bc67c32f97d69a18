/*
 * Checks how build_run_rows turns stored run records and live entries into table rows for the
 * collection home, how step_activity_view turns a step's progress into a percentage, and how
 * sort_run_rows orders rows. The fixture is a state fixture clocked at t0 whose store_ and folder_
 * the rows helper passes on. Queued runs appear only while their run lock is held; running runs
 * take their figures from a live entry or show as left behind without one; finished runs show
 * their working time and their worst results.
 */
#include "ui/run_table_rows.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "state/lock_files.hpp"
#include "state/run_rows.hpp"
#include "state/state_fixture.hpp"
#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

const Timestamp t0{1'772'330'413, 0};

// A run of home started at t0; the running test clears finished for a run still going.
RunRecord finished_run(std::int64_t id, RunStatus status, Timestamp finished) {
  RunRecord run;
  run.id = id;
  run.collection = "home";
  run.label = "backup home";
  run.status = status;
  run.started = t0;
  run.finished = finished;
  return run;
}

// waited is in seconds, as the texts below show: 60 reads as "1 minute".
StepRecord step(std::string label, RunStatus status, std::uint64_t waited = 0) {
  StepRecord record;
  record.label = std::move(label);
  record.status = status;
  record.waited = waited;
  return record;
}

class RunRowsOfCollection : public ClockedStateFixture {
 protected:
  RunRowsOfCollection() : ClockedStateFixture(t0) {}

  std::vector<RunRow> rows(const std::vector<RunRecord>& runs, const std::vector<LiveEntry>& live = {}) {
    return build_run_rows(store_, "home", "home", runs, live);
  }

  InLanguage english_{"en"};
};

TEST_F(RunRowsOfCollection, AQueuedRunShowsOnlyWhileAProcessHoldsItsRunLock) {
  // This run's guard is left behind, so its record stays queued with its lock file on disk.
  auto left = register_run(store_, "home", request::Backup{}, Trigger::Cli);
  ASSERT_TRUE(left);
  const RunRecord left_record = left->record;
  const auto left_lock = lock_file_path(folder_, run_lock_resource("home", left_record.id));
  leave_run_behind(std::move(*left));
  ASSERT_TRUE(std::filesystem::exists(left_lock));

  // held keeps its guard for the whole test, so its run lock stays held and its row shows.
  auto held = register_run(store_, "home", request::Backup{}, Trigger::Web);
  ASSERT_TRUE(held);
  const auto shown = rows({held->record, left_record});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].id, held->record.id);
  EXPECT_EQ(shown[0].row_class, "running");
  EXPECT_EQ(shown[0].status_text, "waiting for the running one");
  EXPECT_TRUE(shown[0].queued);
  EXPECT_TRUE(shown[0].can_cancel);
  // The second field marks the start time as that of a queued run.
  EXPECT_EQ(shown[0].started, (RunStartTime{held->record.started, true}));
  EXPECT_EQ(shown[0].duration, "");
  // Building the rows removed the lock file of the run left behind, and that run gets no row.
  EXPECT_FALSE(std::filesystem::exists(left_lock));
}

TEST_F(RunRowsOfCollection, RunningRowsAreLiveHereElsewhereOrLeftBehind) {
  RunRecord running = finished_run(7, RunStatus::Running, t0);
  running.finished.reset();
  // The steps have already waited 20 + 10 = 30 seconds in all.
  running.steps = {step("backup", RunStatus::Succeeded, 20), step("copy to nas", RunStatus::Running, 10)};

  // Another process's run: its entry has no step items.
  const LiveEntry elsewhere{7, {}, {"repo:1f"}, std::nullopt, false, true, Trigger::Schedule};
  // Working time counts from t0 plus the 30 seconds waited, so working_since is t0+30 and waited
  // reads "30 seconds".
  auto row = rows({running}, {elsewhere}).at(0);
  EXPECT_EQ(row.row_class, "running");
  // The status names the running step by its one-based position and its label.
  EXPECT_EQ(row.status_text, "2. copy to nas");
  ASSERT_EQ(row.live.size(), 1u);
  EXPECT_EQ(row.live[0].doing_text, "running in another process, started by the schedule");
  EXPECT_EQ(row.live[0].step, std::nullopt);
  EXPECT_EQ(row.holding, std::vector<std::string>{"repo:1f"});
  EXPECT_EQ(row.working_since, (Timestamp{t0.seconds + 30, 0}));
  EXPECT_EQ(row.waiting_since, std::nullopt);
  EXPECT_EQ(row.waited, "30 seconds");
  // A run of another process is expected to offer no cancel.
  EXPECT_FALSE(row.can_cancel);

  // This process's run whose only step waits for lock holders; being cancelled it cannot be
  // cancelled again.
  const LockHolder holder{Trigger::Cli, 42, {"repo:1f"}};
  // The waiting item began at t0+100; waiting_since is that time less the 30 seconds already
  // waited, t0+70.
  const LiveStepItem waiting{1, RunActivity{run_activity::WaitingFor{"repo:1f", {holder}}}, std::nullopt, std::nullopt,
                             std::nullopt, Timestamp{t0.seconds + 100, 0}};
  LiveEntry here{7, {waiting}, {}, "repo:1f", true, false, Trigger::Web};
  row = rows({running}, {here}).at(0);
  EXPECT_EQ(row.waiting_since, (Timestamp{t0.seconds + 70, 0}));
  EXPECT_EQ(row.working_since, std::nullopt);
  EXPECT_EQ(row.waiting_for, "repo:1f");
  ASSERT_EQ(row.live.size(), 1u);
  EXPECT_EQ(row.live[0].step, 1u);
  EXPECT_TRUE(row.live[0].stopping);
  EXPECT_FALSE(row.can_cancel);
  // Once no longer cancelling, this process's run can be cancelled.
  here.cancelling = false;
  EXPECT_TRUE(rows({running}, {here}).at(0).can_cancel);

  // Between steps the status text is empty; without a live entry the run was left behind.
  running.steps[1].status = RunStatus::Succeeded;
  EXPECT_EQ(rows({running}, {here}).at(0).status_text, "");
  row = rows({running}).at(0);
  // With no live entry a Running record is shown as a warning, with nothing live, no working time
  // and no cancel.
  EXPECT_EQ(row.row_class, "warning");
  EXPECT_EQ(row.status_text, "unfinished: its process stopped");
  EXPECT_TRUE(row.live.empty());
  EXPECT_EQ(row.working_since, std::nullopt);
  EXPECT_FALSE(row.can_cancel);
}

TEST_F(RunRowsOfCollection, FinishedRowsTellTheirWorkingTimeAndTheirWorstResults) {
  // Finishes 0.4 seconds after t0, yet its duration reads "1 second".
  RunRecord quick = finished_run(1, RunStatus::Succeeded, Timestamp{t0.seconds, 400'000'000});
  quick.label = "ßackup";
  // Finishes 5 seconds after t0 but waited 60 of them, and its duration is still expected as "1
  // second".
  RunRecord waited_long = finished_run(2, RunStatus::Succeeded, Timestamp{t0.seconds + 5, 0});
  waited_long.steps = {step("backup", RunStatus::Succeeded, 60)};
  RunRecord failed = finished_run(3, RunStatus::Failed, Timestamp{t0.seconds + 5, 0});
  failed.scope = "nas";
  failed.results = {{ResultLevel::Failure, "home", "primary offline", {}}};
  failed.steps = {step("backup", RunStatus::Failed), step("copy", RunStatus::Failed)};
  failed.steps[0].results = {{ResultLevel::Warning, std::nullopt, "slow", {}}};
  failed.steps[1].results = {{ResultLevel::Failure, "nas", "no space", {}}};
  const RunRecord cancelled = finished_run(4, RunStatus::Cancelled, Timestamp{t0.seconds + 2, 0});

  const auto shown = rows({quick, waited_long, failed, cancelled});
  ASSERT_EQ(shown.size(), 4u);
  // The label's ß is expected as SS.
  EXPECT_EQ(shown[0].label, "SSackup");
  EXPECT_EQ(shown[0].duration, "1 second");
  EXPECT_EQ(shown[0].status_text, "succeeded");
  EXPECT_EQ(shown[0].row_class, "success");
  EXPECT_EQ(shown[1].duration, "1 second");
  EXPECT_EQ(shown[1].waited, "1 minute");
  EXPECT_EQ(shown[2].duration, "5 seconds");
  // The run's failure keeps its repository, the copy step's failure "no space" shows without one,
  // and the step's warning "slow" does not appear.
  EXPECT_EQ(shown[2].status_text, "home: primary offline; no space");
  EXPECT_EQ(shown[2].row_class, "failure");
  EXPECT_EQ(shown[3].status_text, "cancelled");
  // A cancelled run is shown as a warning, not a failure.
  EXPECT_EQ(shown[3].row_class, "warning");
  for (const auto& row : shown) {
    EXPECT_FALSE(row.can_cancel);
    EXPECT_FALSE(row.started.queued);
    EXPECT_EQ(row.working_since, std::nullopt);
  }
}

TEST(StepActivityView, PercentIsTheRoundedFractionWithinItsRange) {
  const InLanguage english{"en"};
  const LiveEntry run{1, {}, {}, std::nullopt, false, false, Trigger::Schedule};
  // Without a step item the view is empty.
  EXPECT_EQ(step_activity_view(run, nullptr), StepActivity{});  // this process: nothing to say
  const std::pair<double, std::uint32_t> cases[] = {
      {0.125, 13}, {0.004, 0}, {1.0, 100}, {-0.5, 0}, {std::nan(""), 0}, {1e12, std::numeric_limits<std::uint32_t>::max()}};
  for (const auto& [fraction, percent] : cases) {
    SCOPED_TRACE(fraction);
    Message progress;
    progress.percent_done = fraction;
    const LiveStepItem item{2, std::nullopt, "backing up", std::nullopt, progress, t0};
    const StepActivity view = step_activity_view(run, &item);
    EXPECT_EQ(view.progress, percent);
    EXPECT_EQ(view.step, 2u);
    EXPECT_EQ(view.doing_text, "backing up");
  }
  // An item with an activity and no progress gives no percent and an empty detail, but some doing
  // text.
  const LiveStepItem without{0, RunActivity{run_activity::Listing{"nas"}}, std::nullopt, std::nullopt, std::nullopt, t0};
  const StepActivity view = step_activity_view(run, &without);
  EXPECT_EQ(view.progress, std::nullopt);
  EXPECT_EQ(view.detail, "");
  EXPECT_NE(view.doing_text, "");
}

TEST(RunRowOrder, QueuedFirstThenNewestFirst) {
  std::vector<RunRow> rows(4);
  rows[0].id = 5;
  rows[1].id = 9;
  rows[2].id = 3;
  rows[2].queued = true;
  rows[3].id = 7;
  // Queued rows go first, then the rest by id descending: 3, then 9, 7, 5.
  sort_run_rows(rows);
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 9, 7, 5}));
}

}  // namespace
}  // namespace quarrytide
