// The notification of a change of level end to end: real profiles read through the rustic
// stand-in, real backups run by the engine, the state store in a temporary folder with a manual
// clock, and Corvanta delivering to an HTTP server on loopback.
#include "health/status_notify.hpp"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "engine/run_driver.hpp"
#include "engine/run_registry.hpp"
#include "engine/step_outcome.hpp"
#include "health/collection_health.hpp"
#include "health/issue_text.hpp"
#include "state/ledger_store.hpp"
#include "state/notified.hpp"
#include "state/run_rows.hpp"
#include "support/captured_streams.hpp"
#include "profiles/standin_profiles_fixture.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"

namespace quarrytide {
namespace {

using corvanta::testing::answer_each;
using corvanta::testing::http_response;
using corvanta::testing::LoopbackServer;
using corvanta::testing::ReceivedRequest;

// The stand-in's profiles with one more collection, "docs", that notifies a loopback server.
struct NotifyOnChange : StandinProfiles {
  NotifyOnChange() {
    platform.name = "nas";
    std::filesystem::create_directories(root / "src");
    write_text_file(root / "src/a.txt", "some data\n");
    url = "json://127.0.0.1:" + std::to_string(server.port()) + "/hook/tok3n-secret";
    write_text_file(user / "docs.toml",
                    "[global.env]\nQUARRYTIDE_NOTIFY_URLS = \"" + url + "\"\n\n[repository]\nrepository = \"" +
                        (root / "repo-docs").string() + "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                        (root / "src").string() + "\"]\n");
    auto services = std::make_shared<Services>();
    services->registry = std::make_shared<RunRegistry>();
    auto prepared =
        prepare_rustic_and_profiles({.stall_timeout = std::chrono::minutes(1), .platform = &platform}, services);
    EXPECT_TRUE(prepared) << (prepared ? "" : to_text(prepared.error()));
    if (prepared) configuration = std::move(*prepared);
    auto store = open_state_database(root / "quarrytide-state");
    EXPECT_TRUE(store);
    store->clock = clock;
    configuration.services->use_store(*store);
  }

  Collection docs() const { return *find_collection(configuration, "docs"); }

  // The engine's step roads are not all built: the snapshot step here runs rustic's backup and
  // ends the step as every step does, through `finish_step`.
  static void back_up_step(const Configuration& configuration, const RunContext& context, const StepKind& step) {
    if (!std::holds_alternative<step_kind::Snapshot>(step)) return;
    const Timestamp started = configuration.services->now();
    const ProfileModel& profile = configuration.profiles.at("docs");
    RunContext own = context;
    auto output = invoke_rustic(configuration, own.sink, "docs", profile.folder, {"backup", "--json", "--init"},
                                nullptr, false);
    StepOutcome outcome = run_result::BackedUp{"docs", {}, false};
    if (!output) {
      outcome = std::unexpected(std::string("rustic could not run"));
    } else if (auto checked = check_rustic_outcome(std::move(*output)); !checked) {
      outcome = std::unexpected(std::string("rustic backup failed"));
    }
    finish_step(configuration, context, started, std::move(outcome));
  }

  RunStatus back_up(bool fail) {
    if (fail) {
      environment.set("RUSTIC_STANDIN_FAIL_BACKUP", "3");
      environment.set("RUSTIC_STANDIN_FAIL_REPORT_BACKUP", "");
    } else {
      environment.unset("RUSTIC_STANDIN_FAIL_BACKUP");
      environment.unset("RUSTIC_STANDIN_FAIL_REPORT_BACKUP");
    }
    auto guard = register_run(*configuration.services->store, "docs", request::Backup{}, Trigger::Cli);
    EXPECT_TRUE(guard);
    InflightSet inflight;
    return run_steps(configuration, docs(), std::move(*guard), inflight, back_up_step).status;
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> titles;
    for (const ReceivedRequest& request : server.requests()) {
      auto body = parse_json(request.body, RepeatedKeys::Refused);
      titles.push_back(body && body->contains("title") ? (*body)["title"].get<std::string>() : "?");
    }
    return titles;
  }

  std::atomic<int> status{200};
  LoopbackServer server{answer_each([this](const ReceivedRequest&) { return http_response(status.load()); })};
  std::string url;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Timestamp{1'700'000'000, 0});
  Configuration configuration;
};

TEST_F(NotifyOnChange, FailureThenRecovery) {
  EXPECT_EQ(back_up(true), RunStatus::Failed);
  (void)notify_collection_on_change(configuration, docs());
  ASSERT_EQ(titles(), std::vector<std::string>{"nas: docs is now failing"});

  (void)notify_collection_on_change(configuration, docs());
  EXPECT_EQ(titles().size(), 1u) << "the same level is not sent again";

  clock->advance(std::chrono::hours(48));
  EXPECT_NE(back_up(false), RunStatus::Failed);
  (void)notify_collection_on_change(configuration, docs());
  ASSERT_EQ(titles().size(), 2u);
  EXPECT_EQ(titles()[1], "nas: docs is now healthy");
  const auto body = parse_json(server.requests()[1].body, RepeatedKeys::Refused);
  ASSERT_TRUE(body);
  EXPECT_NE((*body)["message"].get<std::string>().find("🟢 Was failing for 2 days"), std::string::npos)
      << (*body)["message"];
}

TEST_F(NotifyOnChange, UndeliveredNeverShowsTheToken) {
  status = 500;
  EXPECT_EQ(back_up(true), RunStatus::Failed);
  CapturedStreams streams;
  (void)notify_collection_on_change(configuration, docs());
  const std::string logged = streams.take_out() + streams.take_err();
  EXPECT_NE(logged.find("notification failed"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("tok3n"), std::string::npos) << logged;

  const auto notified = read_notified(*configuration.services->store, "docs");
  ASSERT_TRUE(notified && notified->error);
  EXPECT_EQ(notified->error->find("tok3n"), std::string::npos) << *notified->error;

  const CollectionHealth health = evaluate_collection_health(
      configuration, docs(), load_ledger(*configuration.services->store), clock->clock_now());
  bool undelivered = false;
  for (const Issue& issue : health.issues) {
    if (issue.kind() != IssueKind::Undelivered) continue;
    undelivered = true;
    EXPECT_EQ(describe_issue(issue).find("tok3n"), std::string::npos) << describe_issue(issue);
  }
  EXPECT_TRUE(undelivered);
}

}  // namespace
}  // namespace quarrytide
