// The worker of each server run: the notice of a failed web run, the count of running runs, the
// change mark and the wake-up after every run, a collection that a reload removed, a web run that
// the server's stop interrupted, and the keep-awake lock that a run holds while it runs.
#include "server/run_worker.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "base/process_signal.hpp"
#include "engine/run_context.hpp"
#include "server/run_starts.hpp"
#include "server/server_fixture.hpp"
#include "state/run_rows.hpp"
#include "support/captured_streams.hpp"
#include "support/process.hpp"
#include "support/system_bus.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace r = run_result;

// Fixture for the run worker tests; the constructor sets `server.configuration` to a copy of the
// fixture's configuration before any test starts a run.
struct RunWorker : ServerFixture {
  RunWorker() { share_configuration(); }

  // Starts a backup of "home" whose first step gives `result`.
  void start_failing(Trigger trigger, RunResult result) {
    // Every step adds to `steps`, and only the snapshot step reports `result`, so the run's
    // outcome is that one result.
    server.execute = [this, result](const Configuration&, const RunContext& context, const StepKind& step) {
      ++steps;
      if (std::holds_alternative<step_kind::Snapshot>(step)) push_step_result(context, result);
    };
    // The fixture's `start_thread` only stores the run's body, so nothing runs until
    // `run_threads`.
    auto started = start_run(server, server.configuration, "home", request::Backup{}, trigger);
    ASSERT_TRUE(started && std::holds_alternative<RunStarted>(*started));
  }
};

// Four cases, and only the first expects a notice: a web run that was stopped by its user, a web
// run with warnings only and a failed scheduled run all stay silent.
TEST_F(RunWorker, OnlyAFailedWebRunTellsTheOpenPages) {
  const struct {
    const char* label;
    Trigger trigger;
    RunResult result;
    bool notice;
  } cases[] = {
      {"web, failed", Trigger::Web, r::Error{"boom"}, true},
      {"web, stopped by its user", Trigger::Web, r::Failed{"backup", "cancelled", true}, false},
      {"web, warnings only", Trigger::Web, r::Unavailable{"a", "offline"}, false},
      {"scheduled, failed", Trigger::Schedule, r::Error{"boom"}, false},
  };
  // The pages subscribe once before all cases, so each `receive` gets only what was sent since the
  // previous case's `receive`.
  UiEvents::Receiver pages = server.ui_events.subscribe();
  for (const auto& c : cases) {
    // A fresh capture for each case, so the log check below sees only this case's run.
    CapturedStreams streams;
    start_failing(c.trigger, c.result);
    // The running count goes up when the run starts, before its body runs.
    EXPECT_EQ(server.running_runs.load(), 1u) << c.label;
    (void)server.wake.take();
    // The collection's mark holds the global counter at the time it was marked, so a value above
    // `before` shows that this run marked "home".
    const std::uint64_t before = server.changes.current().counter;
    run_threads();
    EXPECT_EQ(server.running_runs.load(), 0u) << c.label;
    EXPECT_TRUE(server.wake.take()) << c.label;
    const ChangeSignalValue changes = server.changes.current();
    EXPECT_GT(changes.per_collection.at("home"), before) << c.label;

    UiEvents::Received received = pages.receive();
    if (c.notice) {
      ASSERT_EQ(received.events.size(), 1u) << c.label;
      // The notice carries the collection and the same result that the snapshot step gave.
      EXPECT_EQ(received.events[0], Notice(notice::RunFailed{"home", c.result})) << c.label;
    } else {
      EXPECT_TRUE(received.events.empty()) << c.label;
    }
    // The outcome is logged whatever the trigger.
    const std::string log = streams.take_out() + streams.take_err();
    EXPECT_NE(log.find("home"), std::string::npos) << c.label << log;
  }
}

// In the first list, the first result at failure level is the failing `Joined`. The
// `PrimaryUnavailable` with true before it does not count, and the `Error` after it loses to it.
// The second list has a backup and a stopped copy, so it gives no failure.
TEST_F(RunWorker, TheFirstFailureIsTheNoticesResult) {
  const std::vector<RunResult> results{r::Unavailable{"a", "offline"}, r::Joined{"x", Trigger::Cli, 1, ResultLevel::Warning},
                                       r::PrimaryUnavailable{"home", "gone", true},
                                       r::Joined{"y", Trigger::Web, 2, ResultLevel::Failure}, r::Error{"later"}};
  EXPECT_EQ(first_failure(results), RunResult(r::Joined{"y", Trigger::Web, 2, ResultLevel::Failure}));
  EXPECT_EQ(first_failure({r::BackedUp{"home", {"1f"}}, r::Failed{"copy", "stopped", true}}), std::nullopt);
}

// The run is started and then loses its collection before its body runs.
TEST_F(RunWorker, ACollectionThatAReloadRemovedRunsNothingAndLeavesNoQueuedRun) {
  auto started = start_run(server, server.configuration, "home", request::Backup{}, Trigger::Web);
  ASSERT_TRUE(started && std::holds_alternative<RunStarted>(*started));
  // "home" is removed from both the profile map and the name list, so the reloaded configuration
  // has no trace of it.
  Configuration reloaded = configuration;
  reloaded.profiles.erase("home");
  reloaded.profile_names.erase(std::ranges::find(reloaded.profile_names, "home"));
  // The reload comes after the start but before `run_threads`, so the kept body sees the
  // configuration without "home".
  replace_configuration(server, std::make_shared<const Configuration>(reloaded));

  CapturedStreams streams;
  run_threads();
  // No step ran, no queued run was left, the count is back to zero and the wake still came.
  EXPECT_EQ(steps.load(), 0);
  EXPECT_TRUE(list_queued_requests(*configuration.services->store, "home").empty());
  EXPECT_EQ(server.running_runs.load(), 0u);
  EXPECT_TRUE(server.wake.take());
  // The removed collection ends without a line in the log.
  EXPECT_EQ(streams.take_out() + streams.take_err(), "");
}

TEST_F(RunWorker, AWebRunThatTheStopInterruptedIsQueuedAgain) {
  // The threadsafe style starts the death test's child afresh, which suits a child that starts a
  // run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The interruption cannot be taken back, so each case runs in a process of its own, which
  // reports by its exit code: 0 when the queue holds what it should.
  for (const Trigger trigger : {Trigger::Web, Trigger::Schedule}) {
    // Each exit code from 2 to 8 names the check that failed in the child.
    EXPECT_EXIT(
        {
          auto exit_with = [&](int code) {
            std::error_code ignored;
            // `_Exit` skips destructors, so the child removes the temporary folder itself before
            // it exits.
            std::filesystem::remove_all(temporary.path(), ignored);
            std::_Exit(code);
          };
          server.execute = [](const Configuration& running, const RunContext&, const StepKind&) {
            // Every step asks the running configuration's services to stop, which interrupts the
            // run at its first step.
            running.services->request_stop();
          };
          std::int64_t id = 0;
          if (trigger == Trigger::Web) {
            // The web case starts through the web selection of the whole collection and expects
            // exactly one started run.
            auto starts = start_web_run(
                server, WebRunSelection{.scope = {SelectionScope::WholeCollection{"home"}}, .kind = RunKind::Backup});
            if (!starts || starts->started.size() != 1) exit_with(2);
            // The interrupted run's id is kept to check its record and to require that the queued
            // run's id is higher.
            id = starts->started[0].id;
          } else {
            // The scheduled case starts directly; its interrupted run must leave the queue empty.
            auto started = start_run(server, server.configuration, "home", request::Backup{}, trigger);
            if (!started || !std::holds_alternative<RunStarted>(*started)) exit_with(2);
            id = std::get<RunStarted>(*started).id;
          }
          run_threads();
          auto ended = read_run_record(*configuration.services->store, "home", id);
          if (!ended || ended->status != RunStatus::Interrupted) exit_with(3);
          const std::vector<Queued> queued = list_queued_requests(*configuration.services->store, "home");
          if (trigger == Trigger::Schedule) exit_with(queued.empty() ? 0 : 4);
          if (queued.size() != 1) exit_with(5);
          if (queued[0].record.id <= id || queued[0].record.trigger != Trigger::Web) exit_with(6);
          if (queued[0].request != Request(request::Backup{})) exit_with(7);
          if (server.running_runs.load() != 0) exit_with(8);
          exit_with(0);
        },
        testing::ExitedWithCode(0), "")
        << trigger_word(trigger);
  }
}

TEST_F(RunWorker, ARunHoldsOneSleepLockWhileItRuns) {
  if (!dbusmock_installed()) GTEST_SKIP() << "python3-dbusmock is not installed (scripts/setup installs it)";
  // A private system bus in a temporary folder, so the lock is asked of the mock and not of the
  // real logind.
  TemporaryFolder folder;
  BusDaemon bus{folder.path()};
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  environment.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  // Unsetting this overrides the fixture's "false", so the run asks for the lock.
  environment.unset("QUARRYTIDE_KEEP_AWAKE");
  // This is the dbusmock logind template, whose `Inhibit` records each lock as an inhibitor.
  MockService logind(bus.address(), logind_name, {"--template", "logind"});
  ASSERT_TRUE(logind.ready());

  // The copies to the targets run side by side, each step on a thread of its own.
  std::mutex held_mutex;
  // The mutex is needed because the steps push from several threads.
  std::vector<std::size_t> held_in_steps;
  server.execute = [&](const Configuration&, const RunContext&, const StepKind&) {
    // The inhibitors are counted from inside each step, that is, while the run holds its lock.
    const std::size_t held = list_logind_inhibitors(bus.address()).size();
    std::lock_guard lock(held_mutex);
    held_in_steps.push_back(held);
  };
  auto started = start_run(server, server.configuration, "home", request::Backup{}, Trigger::Web);
  ASSERT_TRUE(started && std::holds_alternative<RunStarted>(*started));
  run_threads();
  ASSERT_FALSE(held_in_steps.empty());
  // Every step saw exactly one lock, and `Inhibit` was called once for the whole run, not once per
  // step.
  for (std::size_t held : held_in_steps) EXPECT_EQ(held, 1u);
  EXPECT_EQ(std::ranges::count(mock_calls(bus.address(), logind_name, logind_object), "Inhibit"), 1);
  // The count is polled, so a release that reaches the mock a little after the run still passes.
  EXPECT_TRUE(eventually([&] { return list_logind_inhibitors(bus.address()).empty(); }))
      << "logind still holds the lock after the run";
}

TEST_F(RunWorker, ARefusingLogindIsLoggedOnceForTwoRuns) {
  if (!dbusmock_installed()) GTEST_SKIP() << "python3-dbusmock is not installed (scripts/setup installs it)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The refusal is logged once in the life of a process, so the runs happen in a fresh one, which
  // reports by its exit code: 0 when two runs ran and asked twice, with one line.
  // The bus and the mock end before the process does, so that nothing holds its report open.
  auto two_runs = [&]() -> int {
    // The bus, the mock and the capture are locals of the lambda, so they end before `_Exit`
    // below.
    TemporaryFolder folder;
    BusDaemon bus{folder.path()};
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    environment.unset("QUARRYTIDE_KEEP_AWAKE");
    // This mock has plain logind names and no template, so `Inhibit` exists only as it is added
    // below.
    MockService logind(bus.address(), logind_name, {logind_name, logind_object, logind_manager});
    if (!logind.ready()) return 2;
    // `Inhibit` takes four strings and would return a handle, but it always raises access denied.
    if (!add_mock_method(bus.address(), logind_name, logind_object, logind_manager, "Inhibit", "ssss", "h",
                         "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')")) {
      return 3;
    }
    CapturedStreams streams;
    // The two runs follow each other, and each body finishes before the next start.
    for (int run = 0; run < 2; ++run) {
      auto started = start_run(server, server.configuration, "home", request::Backup{}, Trigger::Web);
      if (!started || !std::holds_alternative<RunStarted>(*started)) return 4;
      run_threads();
    }
    const std::string log = streams.take_out() + streams.take_err();
    std::size_t lines = 0;
    // The search restarts one character past each hit, so every occurrence is counted once.
    for (auto at = log.find("awake during runs"); at != std::string::npos; at = log.find("awake during runs", at + 1)) {
      ++lines;
    }
    // Both runs still asked for the lock: only the log line is limited to one per process.
    if (std::ranges::count(mock_calls(bus.address(), logind_name, logind_object), "Inhibit") != 2) return 5;
    // The refused lock does not stop the runs' steps.
    if (steps == 0) return 6;
    return lines == 1 ? 0 : 7;
  };
  // The lambda has returned and its locals are destroyed before `_Exit`.
  EXPECT_EXIT(std::_Exit(two_runs()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarrytide
