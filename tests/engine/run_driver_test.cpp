/*
 * Tests for run_steps, which drives the planned steps of one run and closes its stored record. The
 * RunDriver fixture registers a scheduled run of collection "home", passes its guard to run_steps
 * with a test executor, and reads the stored record back. The cases cover how each step result
 * sets a step status, a final save that hits a full disk, cancelling mid-run, a request that
 * cannot be planned, pruning of old runs and logs, lock-file cleanup, unusable copy targets, an
 * unwritable ledger and the arguments of a copy.
 */
#include "engine/run_driver.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "engine/rustic_steps.hpp"
#include "engine/step_outcome.hpp"
#include "state/run_locks.hpp"

namespace quarrytide {
namespace {

namespace r = run_result;

struct RunDriver : EngineFixture {
  // Registers the run before it starts. run_steps takes ownership of the returned guard, so each
  // call yields a new run id.
  RunGuard guard(Request request) {
    auto registered = register_run(*configuration.services->store, "home", std::move(request), Trigger::Schedule);
    EXPECT_TRUE(registered);
    return std::move(*registered);
  }
  // A fresh InflightSet per call means no step counts as already taken by an earlier run.
  RunReport run(Request request, const StepExecutor& execute) {
    InflightSet inflight;
    return run_steps(configuration, home(), guard(std::move(request)), inflight, execute);
  }
  // Returns an empty list when no record is stored. A test whose executor never ran, so id stayed
  // 0, therefore compares against an empty vector.
  std::vector<RunStatus> step_statuses(std::int64_t id) {
    std::vector<RunStatus> statuses;
    const auto record = read_run_record(*configuration.services->store, "home", id);
    if (!record) return statuses;
    for (const auto& step : record->steps) statuses.push_back(step.status);
    return statuses;
  }
};

TEST_F(RunDriver, StepsEndByTheirResultsAndUnmetNeedsAreSkipped) {
  std::int64_t id = 0;
  // The executor stores the run id so the record can be read once run_steps returns.
  auto report = run(request::Backup{}, [&](const Configuration&, const RunContext& context, const StepKind& step) {
    id = context.live_run->run_id();
    if (std::holds_alternative<step_kind::Snapshot>(step)) push_step_result(context, r::BackedUp{"home", {"1f"}});
    if (auto* copy = std::get_if<step_kind::Copy>(&step)) {
      if (copy->to == "a") push_step_result(context, r::Failed{"copy to a", "boom", false});
      if (copy->to == "b") throw std::runtime_error("lost");
      if (copy->to == "x") push_step_result(context, r::CopyTargetUnusable{"x", false});
    }
  });
  EXPECT_EQ(report.status, RunStatus::Failed);
  // Seven steps: one success, then failures from a Failed result, a thrown exception and an
  // unusable target. Each failure is followed by a Skipped step whose need it was.
  EXPECT_EQ(step_statuses(id), (std::vector<RunStatus>{RunStatus::Succeeded, RunStatus::Failed, RunStatus::Skipped,
                                                       RunStatus::Failed, RunStatus::Skipped, RunStatus::Failed,
                                                       RunStatus::Skipped}));
  const auto record = read_run_record(*configuration.services->store, "home", id);
  EXPECT_EQ(record->status, RunStatus::Failed);
  EXPECT_TRUE(record->finished);
  // A skipped step's only result names the failed step it needed.
  EXPECT_EQ(record->steps[2].results.at(0).text, "did not run because copy to a failed");
  // An exception escaping the executor ends its step Failed, with the exception's message as the
  // result.
  EXPECT_EQ(record->steps[3].results.at(0).text, "lost");
  // Once the run is closed, its guard no longer keeps it in the registry.
  EXPECT_TRUE(find_registered_run(*run_registry(*configuration.services), "home").empty());
}

// A full disk as the process sees it: once the run's only step has made the record several MiB
// long, no file may grow more than 1 MiB past the largest file of the state. The limit holds for
// the whole process, so the run goes in a child process of its own.
TEST_F(RunDriver, ARunWhoseFinalSaveFindsTheDiskFullIsClosedAsFailed) {
  // The threadsafe style runs the child from a fresh start of the test binary rather than a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit unlimited{};
        getrlimit(RLIMIT_FSIZE, &unlimited);
        std::int64_t id = 0;
        auto report = run(request::Prune{{"a"}}, [&](const Configuration&, const RunContext& context, const StepKind&) {
          // Eight calls of 512 KiB each make roughly 4 MiB of arguments that the record must hold.
          id = context.live_run->run_id();
          RunCallSink sink(context.sink);
          for (int i = 0; i < 8; ++i) sink.push_call(Call{.args = std::string(512 * 1024, 'x')});
          std::uintmax_t largest = 0;
          // The limit is set relative to the largest file now in the state, so existing files can
          // still be rewritten.
          for (const auto& entry : std::filesystem::recursive_directory_iterator(temporary.path())) {
            if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
          }
          // Exit code 2 tells the parent that the case did not test a full disk.
          if (largest > 2 * 1024 * 1024) std::_Exit(2);  // the record would fit under the limit
          rlimit held = unlimited;
          // For example, if the largest file is 1.5 MiB, files may reach 2.5 MiB and the roughly 4
          // MiB record cannot be saved. Because SIGXFSZ is ignored, the write fails with an error
          // instead of killing the child.
          held.rlim_cur = largest + 1024 * 1024;
          setrlimit(RLIMIT_FSIZE, &held);
        });
        setrlimit(RLIMIT_FSIZE, &unlimited);
        const auto record = read_run_record(*configuration.services->store, "home", id);
        if (!record) std::_Exit(3);
        const bool closed = !report.record_kept && report.status == RunStatus::Failed &&
                            record->status == RunStatus::Failed && record->finished && record->calls.empty() &&
                            record->results.size() == 1 &&
                            record->results[0].text.starts_with("cannot save the run: ");
        std::_Exit(closed ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(RunDriver, KeepsEverythingSkipsAndHeldBackCancels) {
  std::int64_t id = 0;
  // KeepsEverything marks its prune step Skipped and HeldBack marks it Cancelled, listed in
  // repository order a, b.
  run(request::Prune{{"a", "b"}}, [&](const Configuration&, const RunContext& context, const StepKind& step) {
    id = context.live_run->run_id();
    const auto& repo = std::get<step_kind::Prune>(step).repo;
    if (repo == "a") push_step_result(context, r::KeepsEverything{"a"});
    if (repo == "b") push_step_result(context, r::HeldBack{"b", {"/x"}});
  });
  EXPECT_EQ(step_statuses(id), (std::vector<RunStatus>{RunStatus::Skipped, RunStatus::Cancelled}));
}

TEST_F(RunDriver, ACancelledRunCancelsItsUnstartedSteps) {
  std::int64_t id = 0;
  auto report = run(request::Backup{}, [&](const Configuration&, const RunContext& context, const StepKind& step) {
    id = context.live_run->run_id();
    if (std::holds_alternative<step_kind::Snapshot>(step)) {
      push_step_result(context, r::BackedUp{"home", {"1f"}});
      // Marking the registered run from inside its first step cancels it. The snapshot keeps its
      // Succeeded status, and every later step is Cancelled without running.
      find_registered_run(*run_registry(*configuration.services), "home").at(0)->mark_run();
    }
  });
  EXPECT_EQ(report.status, RunStatus::Cancelled);
  auto statuses = step_statuses(id);
  EXPECT_EQ(statuses.front(), RunStatus::Succeeded);
  EXPECT_TRUE(std::all_of(statuses.begin() + 1, statuses.end(), [](RunStatus s) { return s == RunStatus::Cancelled; }));
}

TEST_F(RunDriver, ARequestThatCannotBePlannedEndsFailedWithOneError) {
  // Planning fails before any step, so the executor is never called and the report carries a
  // single Error.
  auto report = run(request::Copy{"spare"}, [](const Configuration&, const RunContext&, const StepKind&) {});
  EXPECT_EQ(report.status, RunStatus::Failed);
  ASSERT_EQ(report.results.size(), 1u);
  EXPECT_EQ(std::get<r::Error>(report.results[0]).error, "spare is not a repository of home");
}

TEST_F(RunDriver, KeepsTheNewestRunsAndDeletesTheOtherLogs) {
  // Ties this case to the default count, while the test passes its own smaller keep of 10.
  static_assert(kept_runs == 100, "a run keeps its collection's newest hundred runs");
  constexpr std::size_t keep = 10;
  for (int i = 0; i < 15; ++i) {
    auto old = guard(request::Backup{});
    old.record.status = RunStatus::Succeeded;
    ASSERT_TRUE(save_run_record(old.store, old.record, old.request));
    const auto log = run_log_path(old.store.folder, "home", old.record.id);
    std::filesystem::create_directories(log.parent_path());
    // Any file at the log path counts as a log here.
    std::ofstream(log) << "{\"version\":0}\n";
    drop_run_guard(std::move(old));
    // A distinct time per run gives a fixed newest-first order.
    clock->advance(std::chrono::seconds(1));
  }
  InflightSet inflight;
  // Sixteen runs with a keep of 10 means the 6 oldest go, leaving the new run and the 9 newest old
  // ones.
  run_steps(configuration, home(), guard(request::Prune{}), inflight,
            [](const Configuration&, const RunContext&, const StepKind&) {}, keep);
  EXPECT_EQ(read_recent_runs(*configuration.services->store, "home", all_runs).size(), keep);
  std::size_t logs = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(
           run_log_path(configuration.services->store->folder, "home", 0).parent_path())) {
    ++logs;
  }
  EXPECT_EQ(logs, 9u) << "the logs of the 6 oldest runs go; the new run wrote none";
}

// A run's lock file lives while the run does and goes with it: runs leave no files behind.
TEST_F(RunDriver, RunLockFilesGoWithTheirRuns) {
  const auto locks = configuration.services->store->folder / "locks";
  auto run_lock_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(locks)) {
      const std::string name = entry.path().filename().string();
      // "run-home-<id>-<hash>.lock", not the request locks "run-home-backup-…".
      if (name.starts_with("run-home-") && std::isdigit(static_cast<unsigned char>(name[9]))) names.push_back(name);
    }
    return names;
  };
  // Twenty runs, one second apart. Exactly one run lock exists while each run's step runs, and
  // none remains after all twenty.
  for (int i = 0; i < 20; ++i) {
    std::size_t while_running = 0;
    run(request::Prune{{"a"}}, [&](const Configuration&, const RunContext&, const StepKind&) {
      while_running = run_lock_files().size();
    });
    EXPECT_EQ(while_running, 1u);
    clock->advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(run_lock_files(), std::vector<std::string>{});
}

TEST_F(RunDriver, UnknownCopyTargetsAreUnusable) {
  // The real executor is used. "x" is the only copy target reported unusable, with its flag false.
  auto report = run(request::Copy{"home"}, execute_step);
  std::vector<r::CopyTargetUnusable> unusable;
  for (const auto& result : report.results) {
    if (auto* found = std::get_if<r::CopyTargetUnusable>(&result)) unusable.push_back(*found);
  }
  EXPECT_EQ(unusable, (std::vector<r::CopyTargetUnusable>{{"x", false}}));
}

TEST_F(RunDriver, AnUnwritableLedgerIsLoggedPerStepAndTheRunKeepsItsStatus) {
  // Renaming the profile, pointing home's copy targets at it and adding it under the new key keeps
  // planning consistent.
  configuration.profiles.at("a").name = "a/b";  // a step key that the ledger cannot keep
  configuration.profiles.at("home").copy_targets = {"a/b"};
  configuration.profiles.emplace("a/b", configuration.profiles.at("a"));
  // The repository is named twice, and two events show that each recorded step logs its own
  // StateNotKept.
  auto report = run(request::Prune{{"a/b", "a/b"}}, [&](const Configuration& c, const RunContext& context, const StepKind&) {
    finish_step(c, context, clock->clock_now(), r::Pruned{"a/b", std::nullopt});
  });
  // A ledger that cannot be written does not change the run's status.
  EXPECT_EQ(report.status, RunStatus::Succeeded);
  EXPECT_EQ(count_events_of<log_event::StateNotKept>(), 2u) << "one state-not-kept per recorded step";
}

TEST_F(RunDriver, CopyArgumentsAndTheDryRunRefusalToCreate) {
  RunCallSink sink(nullptr, std::nullopt);
  // With no snapshot ids the copy passes "--filter-last 0", and CreateTarget::Yes adds "--init".
  ASSERT_TRUE(run_rustic_copy(configuration, sink, home().primary(), {}, "a", CreateTarget::Yes, nullptr));
  EXPECT_EQ(runner->invocations.back(),
            (std::vector<std::string>{"copy", "--log-level", "info", "--filter-last", "0", "--target=a", "--init"}));
  const std::string bad[] = {"1f2g"};
  // A snapshot id the call refuses makes it fail.
  EXPECT_FALSE(run_rustic_copy(configuration, sink, home().primary(), bad, "a", CreateTarget::No, nullptr));
  configuration.rustic.dry_run = true;
  runner->invocations.clear();
  // In a dry run, a copy that would create its target is refused before the runner is invoked, so
  // no invocation is recorded.
  auto refused = run_rustic_copy(configuration, sink, home().primary(), {}, "a", CreateTarget::Yes, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_long_text(refused.error()), "a dry run creates no repository");
  EXPECT_TRUE(runner->invocations.empty());
}

}  // namespace
}  // namespace quarrytide
