// Starting runs from the scheduler and at server start: what is due to the nanosecond starts, a
// kind that is running is left for later, a thread that cannot start ends its run, and a queued
// web run of an ended process runs again. Threads are started inline or not at all.
#include "engine/run_starts.hpp"

#include <gtest/gtest.h>

#include "base/time_text.hpp"
#include "engine/engine_fixture.hpp"
#include "state/lock_files.hpp"
#include "state/run_locks.hpp"
#include "state/run_rows.hpp"
#include "state/run_store.hpp"
#include "state/state_fixture.hpp"
#include "support/captured_streams.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

struct RunStarts : EngineFixture {
  // TZ is set to UTC so the cron expression below is read in UTC whatever the machine's zone is.
  RunStarts() {
    environment.set("TZ", "UTC");
    configuration.profiles.at("home").env["QUARRYTIDE_BACKUP_CRON"] = "0 3 * * *";
    clock->set(now);
    server.registry = configuration.registry;
    server.collection_changed = [this](std::string_view) { ++announced; };
    // Thread bodies are stored rather than run, so each test decides when, and whether, the
    // started runs go ahead.
    server.start_thread = [this](std::function<void()> body) {
      // A set thread_error makes the start fail and the body is dropped, just as when a real
      // thread cannot be created.
      if (thread_error) return thread_error;
      bodies.push_back(std::move(body));
      return std::error_code{};
    };
    // Only the number of executed steps is recorded; the steps themselves do nothing.
    server.execute = [this](const Configuration&, const RunContext&, const StepKind&) { ++steps; };
  }
  // The scheduler and start functions read server.configuration, so each test calls this before
  // anything else.
  void share_configuration() { server.configuration = std::make_shared<const Configuration>(configuration); }
  void run_threads() {
    // Moving the bodies out first lets a body start further threads without invalidating the loop.
    auto started = std::move(bodies);
    for (auto& body : started) body();
  }

  ScopedEnvironment environment;
  // The nonzero nanosecond part makes due times be compared to the nanosecond, not just to the
  // second.
  const Timestamp now{1'700'000'000, 123'456'789};
  ServerContext server;
  std::vector<std::function<void()>> bodies;
  std::error_code thread_error;
  int announced = 0;
  int steps = 0;
};

TEST_F(RunStarts, ABackupDueExactlyNowStartsAndIsAnnouncedAsScheduled) {
  share_configuration();
  // A mark already in the past must be moved past now by the pass, as the last expectation checks.
  set_next_change_mark(Timestamp{now.seconds - 3600, 0});  // left by an earlier pass of this thread
  CapturedStreams streams;
  const std::optional<Timestamp> next = scheduler_pass(server);
  const std::string log = streams.take_err() + streams.take_out();
  EXPECT_NE(log.find("backup collection requested by the schedule"), std::string::npos) << log;
  EXPECT_FALSE(bodies.empty());
  EXPECT_GT(announced, 0);
  ASSERT_TRUE(next);
  EXPECT_GT(*next, now);
  EXPECT_TRUE(!next_change_mark() || *next_change_mark() > now);
  run_threads();
  EXPECT_GT(steps, 0);
}

TEST_F(RunStarts, ARunningKindIsLeftForALaterPass) {
  share_configuration();
  HeldLocks held;
  std::vector<LockRequest> locks;
  // Holding the exclusive run locks of a home backup stands for a backup of that kind that is
  // already running.
  for (auto& name : run_lock_name("home", request::Backup{})) locks.push_back({name, sys::LockMode::Exclusive, name});
  auto taken = try_lock_resources(configuration.store->folder, locks, held);
  ASSERT_TRUE(taken && std::holds_alternative<AllTaken>(*taken));
  CapturedStreams streams;
  (void)scheduler_tick(server);
  const std::string log = streams.take_err() + streams.take_out();
  EXPECT_EQ(log.find("backup collection requested"), std::string::npos) << log;
}

TEST_F(RunStarts, StoppingAStepOfAnUnknownRunFindsNothing) {
  share_configuration();
  // Run id 42 was never registered, so cancel_run finds nothing to stop and returns false.
  EXPECT_FALSE(cancel_run(server, "home", 42, 0));
}

TEST_F(RunStarts, AThreadThatCannotStartEndsItsRunAndIsAnError) {
  share_configuration();
  thread_error = std::make_error_code(std::errc::resource_unavailable_try_again);
  // start_run must report NoRunThread and remove the queued request, leaving no row or lock
  // behind.
  auto failed = start_run(server, server.configuration, "home", request::Backup{}, Trigger::Web);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<StateError::NoRunThread>(failed.error().reason));
  EXPECT_TRUE(list_queued_requests(*configuration.store, "home").empty());
  // Nothing of the failed run holds up the same request.
  thread_error = {};
  auto again = start_run(server, server.configuration, "home", request::Backup{}, Trigger::Web);
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<RunStarted>(*again));
}

TEST_F(RunStarts, AQueuedWebRunOfAnEndedProcessRunsAgainToItsEnd) {
  share_configuration();
  auto left = register_run(*configuration.store, "home", request::Backup{}, Trigger::Web);
  ASSERT_TRUE(left);
  const std::int64_t old_id = left->record.id;
  // leave_run_behind leaves the registered web run queued, as a process that ended before running
  // it would.
  leave_run_behind(std::move(*left));

  // The first two services do nothing here; only the start service, wired to the server, matters.
  ResumeServices services{[] {}, [] {}, resume_start_run(server)};
  ASSERT_TRUE(resume_unfinished(*configuration.store, services));
  ASSERT_EQ(bodies.size(), 1u);
  // The old record is gone and the rerun is stored under the next id, which must reach a finished
  // status.
  EXPECT_EQ(read_run_record(*configuration.store, "home", old_id), std::nullopt);
  run_threads();
  EXPECT_GT(steps, 0);
  EXPECT_TRUE(list_queued_requests(*configuration.store, "home").empty());
  auto rerun = read_run_record(*configuration.store, "home", old_id + 1);
  ASSERT_TRUE(rerun);
  EXPECT_NE(rerun->status, RunStatus::Queued);
  EXPECT_NE(rerun->status, RunStatus::Running);
  EXPECT_TRUE(rerun->finished);
}

}  // namespace
}  // namespace quarrytide
