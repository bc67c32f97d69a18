// Starting runs from the scheduler, the web form and at server start: what is due to the
// nanosecond starts, a kind that is running is left for later, the scheduler wakes at the next
// due, retry or overdue moment, a web form stops at its first failing start, a thread that cannot
// start ends its run, and a queued web run of an ended process runs again. Stopping a step.
// Threads are started inline or not at all, but for the default: joinable threads.
#include "server/run_starts.hpp"

#include "server/server_fixture.hpp"

#include <atomic>
#include <future>
#include <limits>

#include <gtest/gtest.h>

#include "base/process_signal.hpp"
#include "engine/run_words.hpp"
#include "base/try.hpp"
#include "schedule/due_requests.hpp"
#include "state/ledger_store.hpp"
#include "state/lock_files.hpp"
#include "state/run_locks.hpp"
#include "state/run_rows.hpp"
#include "state/run_store.hpp"
#include "state/state_fixture.hpp"
#include "state/tables.hpp"
#include "support/captured_streams.hpp"
#include "support/process.hpp"

namespace quarrytide {
namespace {

struct RunStarts : ServerFixture {
  RunStarts() { configuration.profiles.at("home").env["QUARRYTIDE_BACKUP_CRON"] = "0 3 * * *"; }
  void record(const LedgerChange& change) {
    auto applied = apply_ledger_change(*configuration.services->store, std::span(&change, 1));
    ASSERT_TRUE(applied) << debug_text(applied.error());
  }
  void record_backup(Timestamp started, RunStatus status = RunStatus::Succeeded, bool scheduled = false) {
    record(StepEnded{.by = RunStep{.collection = "home", .run = 1, .step = 0, .scheduled = scheduled},
                     .key = SnapshotStep{"home"}, .status = status, .started = started,
                     .ended = started + std::chrono::minutes(1)});
  }
};

TEST_F(RunStarts, ABackupDueExactlyNowStartsAndIsAnnouncedAsScheduled) {
  share_configuration();
  CapturedStreams streams;
  const std::optional<Timestamp> next = scheduler_pass(server);
  const std::string log = streams.take_err() + streams.take_out();
  EXPECT_NE(log.find("backup collection requested by the schedule"), std::string::npos) << log;
  EXPECT_FALSE(bodies.empty());
  EXPECT_GT(server.changes.current().per_collection.count("home"), 0u);
  // The backup due now is no later moment, and nothing else is scheduled or can become overdue.
  EXPECT_EQ(next, std::nullopt);
  run_threads();
  EXPECT_GT(steps.load(), 0);
}

TEST_F(RunStarts, TheSchedulerWakesWhenARepositoryBecomesOverdue) {
  // Without a backup schedule nothing falls due after the first backup: only the moments at which
  // a repository becomes overdue (a week after its newest backup, or after it fell behind) wake it.
  configuration.profiles.at("home").env.erase("QUARRYTIDE_BACKUP_CRON");
  share_configuration();
  const auto week = std::chrono::seconds(604800);
  CapturedStreams streams;

  record_backup(now - std::chrono::days(1));
  auto due = due_requests(configuration, home(), load_ledger(*configuration.services->store), now);
  ASSERT_TRUE(due);
  for (const DueRequest& item : *due) EXPECT_EQ(item.due, std::nullopt);
  EXPECT_EQ(scheduler_pass(server), now - std::chrono::days(1) + week);

  // Overdue exactly now: that is no later moment to wake up at.
  record_backup(now - week);
  EXPECT_EQ(scheduler_pass(server), std::nullopt);

  // A copy target behind for less than a week becomes overdue later than the primary.
  record(LagMeasured{.collection = "home", .target = "a", .unlisted = true,
                     .behind_since = now - week + std::chrono::hours(1), .checked_at = now});
  EXPECT_EQ(scheduler_pass(server), now + std::chrono::hours(1));

  // Items without a due time start nothing.
  EXPECT_TRUE(bodies.empty());
  const std::string log = streams.take_err() + streams.take_out();
  EXPECT_EQ(log.find("requested by"), std::string::npos) << log;
}

TEST_F(RunStarts, WithoutCollectionsOnlyARetryWakesTheScheduler) {
  configuration.profiles.erase("home");
  configuration.profile_names.erase(std::ranges::find(configuration.profile_names, "home"));
  share_configuration();
  EXPECT_EQ(scheduler_pass(server), std::nullopt);

  // A scheduled backup failed for the first time a minute ago: its retry is counted from then.
  record_backup(now - std::chrono::minutes(2), RunStatus::Failed, true);
  EXPECT_EQ(scheduler_pass(server), now - std::chrono::minutes(1) + std::chrono::seconds(300));
  EXPECT_TRUE(bodies.empty());
}

TEST_F(RunStarts, ARunningKindIsLeftForALaterPass) {
  share_configuration();
  HeldLocks held;
  auto taken =
      try_lock_resources(configuration.services->store->folder, kind_lock_requests("home", request::Backup{}), held);
  ASSERT_TRUE(taken && std::holds_alternative<AllTaken>(*taken));
  CapturedStreams streams;
  (void)scheduler_tick(server);
  const std::string log = streams.take_err() + streams.take_out();
  EXPECT_EQ(log.find("backup collection requested"), std::string::npos) << log;
  held = {};

  // Started by this server, its thread not yet holding the lock.
  server.started_runs.add("home", RunKind::Backup);
  (void)scheduler_tick(server);
  const std::string started = streams.take_err() + streams.take_out();
  EXPECT_EQ(started.find("backup collection requested"), std::string::npos) << started;
}

TEST_F(RunStarts, AWebFormStopsAtTheFirstRegistrationThatFailsAndKeepsTheRunsBeforeIt) {
  for (const char* name : {"second", "third"}) {
    ProfileModel profile = engine_profile(name, {}, true);
    profile.sources = {BackupSource{}};
    configuration.profiles.emplace(name, profile);
    configuration.profile_names.push_back(name);
  }
  share_configuration();
  // The second collection has used up its run ids: no run of it can be registered.
  ASSERT_TRUE(write_state(*configuration.services->store, std::nullopt,
                          [](WriteTransaction& transaction) -> std::expected<void, StateError> {
                            auto ids = QT_TRY(open_run_ids_table(transaction));
                            QT_TRY_VOID(ids.insert("second", std::numeric_limits<std::int64_t>::max()));
                            return {};
                          }));

  auto starts = start_web_run(server, WebRunSelection{.scope = {SelectionScope::All{}}, .kind = RunKind::Backup});
  ASSERT_FALSE(starts);
  const auto* error = std::get_if<StateError>(&starts.error().error);
  ASSERT_NE(error, nullptr) << to_text(starts.error());
  EXPECT_TRUE(std::holds_alternative<StateError::RunIdsExhausted>(error->reason)) << to_text(starts.error());
  ASSERT_EQ(starts.error().started.size(), 1u);
  EXPECT_EQ(starts.error().started[0].collection, "home");
  EXPECT_EQ(starts.error().started[0].doing, "backing up collection");
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_EQ(list_queued_requests(*configuration.services->store, "home").size(), 1u);
  EXPECT_TRUE(list_queued_requests(*configuration.services->store, "third").empty());
}

TEST_F(RunStarts, AWebRequestEqualToAQueuedBackupIsNotStartedAgain) {
  share_configuration();
  const WebRunSelection backup{.scope = {SelectionScope::WholeCollection{"home"}}, .kind = RunKind::Backup};
  auto first = start_web_run(server, backup);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->started.size(), 1u);
  EXPECT_TRUE(first->not_started.empty());

  // The first run's thread has not begun: its run waits in the queue.
  auto second = start_web_run(server, backup);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->started.empty());
  EXPECT_EQ(second->not_started, (std::vector<WebNotStarted>{{"backup collection", false}}));
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_EQ(list_queued_requests(*configuration.services->store, "home").size(), 1u);
}

TEST_F(RunStarts, StoppingAStepTwiceFindsTheRunBothTimes) {
  share_configuration();
  auto guard = register_run(*configuration.services->store, "home", request::Backup{}, Trigger::Web);
  ASSERT_TRUE(guard);
  const std::int64_t id = guard->record.id;
  auto run = std::make_shared<LiveRun>(std::move(*guard), run_registry(*configuration.services)->observer());
  run->set_run_steps({StepRecord{.label = "snapshot"}, StepRecord{.label = "copy"}}, LiveRun::SaveWhen::Later);
  run_registry(*configuration.services)->register_live_run(run);
  ProcessSignal& signal = ProcessSignal::instance();

  for (int time = 1; time <= 2; ++time) {
    const int changes_before = changes;
    const std::uint64_t signals_before = signal.changes();
    EXPECT_TRUE(cancel_run(server, "home", id, 1)) << time;
    // Each stop is announced and wakes the waiting steps, the second as well.
    EXPECT_GT(changes, changes_before) << time;
    EXPECT_GT(signal.changes(), signals_before) << time;
    EXPECT_TRUE(run->is_marked(1));
    EXPECT_FALSE(run->is_marked(0));
    EXPECT_FALSE(run->is_marked(std::nullopt));
  }
  EXPECT_FALSE(cancel_run(server, "home", id + 1, 1));
  // A position past the run's steps is no step of it: nothing is marked.
  EXPECT_FALSE(cancel_run(server, "home", id, 2));
  EXPECT_FALSE(run->is_marked(2));
}

struct WebStops : RunStarts {
  WebStops() { share_configuration(); }
  const StateStore& store() const { return *configuration.services->store; }
  std::shared_ptr<LiveRun> running_run() {
    auto guard = register_run(store(), "home", request::Backup{}, Trigger::Web);
    EXPECT_TRUE(guard);
    auto run = std::make_shared<LiveRun>(std::move(*guard), run_registry(*configuration.services)->observer());
    run->change_guard([](RunGuard& running) { running.record.status = RunStatus::Running; });
    run->save_record({});
    run_registry(*configuration.services)->register_live_run(run);
    return run;
  }
  std::size_t stop(std::optional<std::int64_t> id, std::string* log = nullptr) {
    CapturedStreams streams;
    auto reached = end_run_from_web(server, "home", id);
    EXPECT_TRUE(reached) << (reached ? "" : to_long_text(reached.error()));
    if (log) *log = streams.take_err() + streams.take_out();
    return reached.value_or(0);
  }
};

TEST_F(WebStops, NothingToStopReachesNothingAndLogsNothing) {
  std::string log;
  EXPECT_EQ(stop(std::nullopt, &log), 0u);
  EXPECT_EQ(log, "");
  EXPECT_EQ(server.changes.current().per_collection.count("home"), 0u);
  EXPECT_EQ(stop(42), 0u);
}

TEST_F(WebStops, RunningRunsAreMarkedAndQueuedRunsWithALiveOwnerRemoved) {
  const auto first = running_run();
  const auto second = running_run();
  // Queued by a live process: its run lock is held by the guard.
  auto queued = register_run(store(), "home", request::Check{}, Trigger::Cli);
  ASSERT_TRUE(queued);
  // Queued by a process that ended: left for the next server start.
  auto left = register_run(store(), "home", request::Prune{}, Trigger::Cli);
  ASSERT_TRUE(left);
  const std::int64_t left_id = left->record.id;
  left->lock.reset();

  // One named run: only that one.
  std::string log;
  EXPECT_EQ(stop(first->run_id(), &log), 1u);
  EXPECT_TRUE(first->run_marked());
  EXPECT_FALSE(second->run_marked());
  EXPECT_NE(log.find("cancelled from the web UI"), std::string::npos) << log;
  EXPECT_GT(server.changes.current().per_collection.count("home"), 0u);

  // The whole collection: both running runs (the first again) and the live owner's queued run.
  const ProcessSignal& signal = ProcessSignal::instance();
  const std::uint64_t signals_before = signal.changes();
  EXPECT_EQ(stop(std::nullopt), 3u);
  EXPECT_TRUE(second->run_marked());
  EXPECT_GT(signal.changes(), signals_before);
  EXPECT_EQ(read_run_record(store(), "home", queued->record.id), std::nullopt);
  EXPECT_NE(read_run_record(store(), "home", left_id), std::nullopt);
  EXPECT_EQ(stop(left_id), 0u);
  leave_run_behind(std::move(*left));
}

TEST_F(WebStops, AStoreThatRefusesTheRemovalIsTheError) {
  auto queued = register_run(store(), "home", request::Check{}, Trigger::Cli);
  ASSERT_TRUE(queued);
  const auto refused = run_program({"/usr/bin/sqlite3", (store().folder / state_file_name).string(),
                                    "CREATE TRIGGER refuse BEFORE DELETE ON runs BEGIN SELECT RAISE(ABORT, 'disk full'); END;"});
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  CapturedStreams streams;
  auto reached = end_run_from_web(server, "home", std::nullopt);
  ASSERT_FALSE(reached);
  EXPECT_NE(to_long_text(reached.error()).find("disk full"), std::string::npos) << to_long_text(reached.error());
  EXPECT_NE(read_run_record(store(), "home", queued->record.id), std::nullopt);
  const std::string log = streams.take_err() + streams.take_out();
  EXPECT_EQ(log.find("cancelled from the web UI"), std::string::npos) << log;
}

TEST_F(RunStarts, StoppingAStepOfAnUnknownRunFindsNothing) {
  share_configuration();
  EXPECT_FALSE(cancel_run(server, "home", 42, 0));
}

TEST_F(RunStarts, AThreadThatCannotStartEndsItsRunAndIsAnError) {
  share_configuration();
  thread_error = std::make_error_code(std::errc::resource_unavailable_try_again);
  auto failed = start_run(server, server.configuration, "home", request::Backup{}, Trigger::Web);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<StateError::NoRunThread>(failed.error().reason));
  EXPECT_TRUE(list_queued_requests(*configuration.services->store, "home").empty());
  EXPECT_EQ(server.running_runs.load(), 0u);
  // Nothing of the failed run holds up the same request.
  thread_error = {};
  auto again = start_run(server, server.configuration, "home", request::Backup{}, Trigger::Web);
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<RunStarted>(*again));
}

TEST_F(RunStarts, RunsBeyondTheWorkersWaitForOneWithoutAThreadAndSaySo) {
  const std::size_t runs = RunWorkers::default_bound + 2;
  for (std::size_t i = 1; i < runs; ++i) {
    const std::string name = "more-" + std::to_string(i);
    ProfileModel profile = engine_profile(name, {}, true);
    profile.sources = {BackupSource{}};
    configuration.profiles.emplace(name, profile);
    configuration.profile_names.push_back(name);
  }
  share_configuration();
  CapturedStreams streams;
  auto starts = start_web_run(server, WebRunSelection{.scope = {SelectionScope::All{}}, .kind = RunKind::Backup});
  ASSERT_TRUE(starts);
  ASSERT_EQ(starts->started.size(), runs);
  EXPECT_EQ(bodies.size(), RunWorkers::default_bound);
  EXPECT_EQ(server.run_workers.waiting(), 2u);
  EXPECT_EQ(server.running_runs.load(), runs);
  const auto waiting = run_registry(*configuration.services)->waiting();
  ASSERT_EQ(waiting.size(), 2u);
  for (const auto& [key, activity] : waiting) {
    EXPECT_TRUE(std::holds_alternative<run_activity::WaitingForWorker>(activity));
    EXPECT_EQ(describe_run_activity(activity), "waiting for one of the runs under way to end");
  }
  // The last two runs started wait: the workers take them in turn once a run ends.
  for (std::size_t i = runs - 2; i < runs; ++i) {
    EXPECT_TRUE(waiting.contains({starts->started[i].collection, starts->started[i].id})) << starts->started[i].collection;
  }

  run_threads();
  EXPECT_TRUE(run_registry(*configuration.services)->waiting().empty());
  EXPECT_EQ(server.run_workers.working(), 0u);
  EXPECT_EQ(server.running_runs.load(), 0u);
  for (const WebStartedRun& run : starts->started) {
    auto record = read_run_record(*configuration.services->store, run.collection, run.id);
    ASSERT_TRUE(record) << run.collection;
    EXPECT_TRUE(record->finished) << run.collection;
  }
}

TEST(RunWorkersTest, ABodyWaitsWhileTheBoundRunsAndAWorkerThatCannotStartRunsNothing) {
  RunWorkers workers(2);
  std::vector<std::function<void()>> started;
  std::error_code refuse;
  const RunWorkers::Start start = [&](std::function<void()> body) {
    if (refuse) return refuse;
    started.push_back(std::move(body));
    return std::error_code{};
  };
  std::vector<int> ran;
  int waits = 0;
  for (int i = 0; i < 5; ++i) {
    auto handed = workers.run([&ran, i] { ran.push_back(i); }, [&] { ++waits; }, start);
    ASSERT_TRUE(handed);
    EXPECT_EQ(*handed, i >= 2);
  }
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(workers.waiting(), 3u);
  // The first worker, once its run ends, takes every waiting body in the order they came.
  started[0]();
  EXPECT_EQ(ran, (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(workers.working(), 1u);
  started[1]();
  EXPECT_EQ(workers.working(), 0u);

  refuse = std::make_error_code(std::errc::resource_unavailable_try_again);
  auto refused = workers.run([&ran] { ran.push_back(9); }, {}, start);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), refuse);
  EXPECT_EQ(workers.working(), 0u);
  EXPECT_EQ(ran.size(), 5u);
}

TEST_F(RunStarts, AQueuedWebRunOfAnEndedProcessRunsAgainToItsEnd) {
  share_configuration();
  auto left = register_run(*configuration.services->store, "home", request::Backup{}, Trigger::Web);
  ASSERT_TRUE(left);
  const std::int64_t old_id = left->record.id;
  leave_run_behind(std::move(*left));

  ResumeServices services{[] {}, [] {}, resume_start_run(server)};
  CapturedStreams streams;
  ASSERT_TRUE(resume_unfinished(*configuration.services->store, services));
  ASSERT_EQ(bodies.size(), 1u);
  const std::string log = streams.take_err() + streams.take_out();
  EXPECT_NE(log.find("backup collection requested by the web UI"), std::string::npos) << log;
  EXPECT_EQ(read_run_record(*configuration.services->store, "home", old_id), std::nullopt);
  run_threads();
  EXPECT_GT(steps.load(), 0);
  EXPECT_TRUE(list_queued_requests(*configuration.services->store, "home").empty());
  auto rerun = read_run_record(*configuration.services->store, "home", old_id + 1);
  ASSERT_TRUE(rerun);
  EXPECT_NE(rerun->status, RunStatus::Queued);
  EXPECT_NE(rerun->status, RunStatus::Running);
  EXPECT_TRUE(rerun->finished);
}

// A server's runs start on joinable threads by default: the set's end waits for every one.
TEST(RunThreadsTest, EveryStartedThreadIsJoinedWhenTheServerEnds) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    ServerContext server;
    for (int i = 0; i < 3; ++i) {
      ASSERT_FALSE(server.start_thread([&ran, released] {
        released.wait();
        ++ran;
      }));
    }
    EXPECT_EQ(server.run_threads.unjoined(), 3u);
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace quarrytide
