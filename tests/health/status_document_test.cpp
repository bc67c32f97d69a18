// The status document and the report it is made of: the unconfigured states, an untested rustic,
// unreadable profiles, the form of findings and summaries, masked locations, and dismissals.
#include "health/status_document.hpp"

#include <array>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "health/health_fixture.hpp"
#include "health/health_report.hpp"
#include "health/status_json.hpp"

namespace quarrytide {
namespace {

using StatusDocumentTest = HealthFixture;

ResultRecord error_record(std::string text) {
  return ResultRecord{.level = ResultLevel::Failure, .subject = std::nullopt, .text = std::move(text), .details = {}};
}

// With both the profiles and their names cleared, evaluation finds no collection at all and
// reports Unconfigured::New at warning level. The next step records a trace of a step named "gone"
// in the ledger, and that turns the same empty configuration into Unconfigured::Gone at failure
// level.
TEST_F(StatusDocumentTest, NothingConfigured) {
  configuration.profiles.clear();
  configuration.profile_names.clear();
  StatusDocument document = evaluate_all_collections(configuration);
  EXPECT_EQ(document.unconfigured, Unconfigured::New);
  // The expected text lists its keys in alphabetical order. The empty collection list and the null
  // "untested" show that nothing else was evaluated.
  EXPECT_EQ(status_document_text(document),
            "{\"collections\":[],\"level\":\"warning\",\"time\":\"2023-11-14T22:13:20Z\",\"unconfigured\":"
            "{\"kind\":\"new\",\"level\":\"warning\",\"text\":\"No collection found: open Quarrytide to create your "
            "first one\"},\"untested\":null,\"version\":1}");

  // A warnings-only change is enough to leave ledger history for a collection that no profile
  // names. After it is applied, the document reads Gone rather than New.
  const std::array<LedgerChange, 1> change{StepWarnings{SnapshotStep{"gone"}, {}}};
  ASSERT_TRUE(apply_ledger_change(*configuration.services->store, change));
  document = evaluate_all_collections(configuration);
  EXPECT_EQ(document.unconfigured, Unconfigured::Gone);
  EXPECT_EQ(document.level, HealthLevel::Failure);
  EXPECT_EQ(write_unconfigured_text(Unconfigured::Gone),
            "No collection found: place your profiles back to the folder or create a new one ");
}

// untested_rustic returns the found version only when its major or minor part is above the tested
// one. 0.11.0 and 1.0.0 against 0.10.2 come back, while 0.10.9 only raises the patch and yields
// nullopt.
TEST_F(StatusDocumentTest, UntestedRusticAndUnreadableProfiles) {
  const auto version = [](const char* text) { return *parse_semantic_version(text); };
  EXPECT_EQ(untested_rustic(version("0.11.0"), version("0.10.2")), version("0.11.0"));
  EXPECT_EQ(untested_rustic(version("1.0.0"), version("0.10.2")), version("1.0.0"));
  EXPECT_EQ(untested_rustic(version("0.10.9"), version("0.10.2")), std::nullopt);

  // A profile that could not be read still becomes a collection. With the fixture's own
  // collection, the count is two, and the unreadable one is written second.
  configuration.problems.push_back({"broken", "cannot read broken.toml"});
  const StatusDocument document = evaluate_all_collections(configuration);
  EXPECT_FALSE(document.unconfigured);
  ASSERT_EQ(document.collections.size(), 2u);
  const Json entry = write_status_document(document)["collections"][1];
  EXPECT_EQ(entry["title"], "broken");
  EXPECT_EQ(entry["level"], "failure");
  // The read error appears both as the finding's "error" and as its "text", under kind
  // "unreadable".
  EXPECT_EQ(write_json(entry["issues"]),
            "[{\"error\":\"cannot read broken.toml\",\"kind\":\"unreadable\",\"level\":\"failure\",\"text\":"
            "\"cannot read broken.toml\"}]");
  // No ledger state is known for an unreadable profile, so its primary status is "unknown".
  EXPECT_EQ(entry["primary"]["status"]["kind"], "unknown");
  // Once any collection exists, the "unconfigured" key is left out entirely, not written as null.
  EXPECT_FALSE(write_status_document(document).contains("unconfigured"));
}

// The ledger is built by hand: two failures of home's snapshot, the last one ten seconds ago with
// "disk full", started by unscheduled run 7, step 0. The latest snapshot is an hour old, and the
// usb target has been behind for ten minutes and was checked a minute ago.
TEST_F(StatusDocumentTest, FindingsAndSummaries) {
  Ledger ledger;
  LastStep& backup = ledger.last_steps[SnapshotStep{"home"}];
  backup.failures = 2;
  backup.last_attempt = at(-10);
  backup.last_error = error_record("disk full");
  backup.by = RunStep{.collection = "home", .run = 7, .step = 0, .scheduled = false};
  ledger.latest["home"] = at(-3600);
  // Lag is keyed by the pair of collection and target.
  ledger.lag[{"home", "usb"}] = Lag{.behind_since = at(-600), .checked_at = at(-60), .listed = true};
  // An unparsable cron in the target's profile must surface inside that target's check schedule
  // rather than stop evaluation.
  profile("usb").env["QUARRYTIDE_CHECK_CRON"] = "often";
  const CollectionHealth health = evaluate(ledger, at(0));

  // The first issue is the failed snapshot. Its finding nests the "by" run record and the "error"
  // record, and it names the step "snapshot:home".
  const Json failed = write_json_finding(health.issues.at(0));
  EXPECT_EQ(write_json(failed),
            "{\"by\":{\"collection\":\"home\",\"run\":7,\"scheduled\":false,\"step\":0},\"error\":{\"level\":"
            "\"failure\",\"text\":\"disk full\"},\"kind\":\"failed\",\"level\":\"failure\",\"step\":\"snapshot:home\","
            "\"text\":\"disk full\"}");

  // The copy and lag keys belong only to targets, so the primary status omits them. A missing
  // prune schedule is written as null.
  const Json primary = write_json_collection_status(health.primary);
  EXPECT_FALSE(primary.contains("copy"));
  EXPECT_FALSE(primary.contains("lag"));
  EXPECT_TRUE(primary["prune_schedule"].is_null());
  const Json target = write_json_collection_status(health.targets.at(0));
  // "since" is the lag's behind_since, at(-600), ten minutes before the evaluation time.
  EXPECT_EQ(write_json(target["status"]), "{\"kind\":\"behind\",\"since\":\"2023-11-14T22:03:20Z\"}");
  // Because the cron could not be parsed, "next" is null and the error names the variable and the
  // profile file.
  EXPECT_EQ(write_json(target["check_schedule"]),
            "{\"cron\":\"often\",\"error\":\"QUARRYTIDE_CHECK_CRON: often is not a schedule: use @daily, @weekly, or 5 "
            "fields (minute hour day month weekday) such as `0 3 * * 0` in usb.toml\",\"next\":null}");
  EXPECT_TRUE(target.contains("lag"));
  // The check subsets are written as a string, not a number.
  EXPECT_EQ(target["check_subsets"], "10");
  EXPECT_EQ(write_json(write_json_activity({})), "[]");
}

// The four stored changes are a snapshot warning, a failed check of subset 3, and two failed check
// steps. Evaluation turns them into one Failed and one Warned issue.
TEST_F(StatusDocumentTest, DismissingWarningsAndFailedChecks) {
  const std::array<LedgerChange, 4> changes{
      StepWarnings{SnapshotStep{"home"}, {error_record("a file vanished")}},
      SubsetChecked{"home", 3, SubsetOutcome::CheckFailed},
      StepEnded{.by = std::nullopt, .key = CheckStep{"home"}, .result = error_record("pack damaged"),
                .status = RunStatus::Failed, .started = at(-20), .ended = at(-10)},
      StepEnded{.by = std::nullopt, .key = CheckStep{"home"}, .result = error_record("pack damaged"),
                .status = RunStatus::Failed, .started = at(-9), .ended = at(-5)},
  };
  ASSERT_TRUE(apply_ledger_change(*configuration.services->store, changes));
  // Each call reloads the ledger from the store, so it sees what the dismissals wrote there.
  auto kinds = [&] { return kinds_of(evaluate(load_ledger(*configuration.services->store), at(0))); };
  EXPECT_EQ(kinds(), (std::vector<IssueKind>{IssueKind::Failed, IssueKind::Warned}));

  // Dismissal returns false when the step has no issue or the collection is unknown, and true only
  // when something was dismissed.
  EXPECT_EQ(dismiss_collection_issue(configuration, "home", PruneStep{"home"}), false);
  EXPECT_EQ(dismiss_collection_issue(configuration, "nobody", SnapshotStep{"home"}), false);
  EXPECT_EQ(dismiss_collection_issue(configuration, "home", SnapshotStep{"home"}), true);
  EXPECT_EQ(kinds(), std::vector<IssueKind>{IssueKind::Failed});
  EXPECT_EQ(dismiss_collection_issue(configuration, "home", CheckStep{"home"}), true);
  EXPECT_EQ(kinds(), std::vector<IssueKind>{});
  // Dismissing the failed check also clears the failed subset that SubsetChecked recorded.
  EXPECT_TRUE(load_ledger(*configuration.services->store).checks.at("home").failed.empty());
}

}  // namespace
}  // namespace quarrytide
