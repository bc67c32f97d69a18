// The evaluation of one collection: when a failure counts, the statuses of repositories that are
// missing, never copied to or overdue, the order of issues, and what a notified record adds.
#include "health/collection_health.hpp"

#include <gtest/gtest.h>

#include "health/health_fixture.hpp"
#include "health/issue_text.hpp"
#include "health/notify_on_change.hpp"
#include "state/inventory.hpp"

namespace quarrytide {
namespace {

using Kinds = std::vector<IssueKind>;

struct CollectionHealthTest : HealthFixture {
  // A ledger where both repositories are in step: a backup an hour ago, the copy measured.
  Ledger settled() const {
    Ledger ledger;
    ledger.last_steps[SnapshotStep{"home"}].ok_started = at(-3600);
    ledger.latest["home"] = at(-3600);
    ledger.lag[{"home", "usb"}] = Lag{.behind_since = std::nullopt, .checked_at = at(-60), .listed = true};
    return ledger;
  }
};

TEST_F(CollectionHealthTest, AFirstScheduledFailureIsToldWithItsRetryAndCountsAfterIt) {
  struct Case {
    const char* name;
    std::uint32_t failures;
    bool scheduled;
    std::int64_t now;
    bool run_active;
    bool with_error;
    bool raised;
    bool retrying;  // told with the time of its retry
  };
  const Case cases[] = {
      {"first scheduled failure before its retry", 1, true, 100, false, true, true, true},
      {"first scheduled failure while a run is active", 1, true, 400, true, true, true, true},
      {"first scheduled failure after its retry", 1, true, 400, false, true, true, false},
      {"first failure of a manual run", 1, false, 100, false, true, true, false},
      {"second failure in a row", 2, true, 100, false, true, true, false},
      {"a failure without an error", 2, true, 100, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger ledger = settled();
    LastStep& backup = ledger.last_steps[SnapshotStep{"home"}];
    backup = failed_step(c.failures, at(0), c.scheduled);
    backup.ok_started = at(-3600);
    if (!c.with_error) backup.last_error.reset();
    std::shared_ptr<LiveRun> run = c.run_active ? start_run() : nullptr;
    const CollectionHealth health = evaluate(ledger, at(c.now));
    EXPECT_EQ(kinds_of(health), c.raised ? Kinds{IssueKind::Failed} : Kinds{});
    EXPECT_EQ(health.level, c.raised ? HealthLevel::Failure : HealthLevel::Success);
    if (c.raised) {
      const auto& failed = std::get<issue::Failed>(health.issues[0].value);
      EXPECT_EQ(failed.retry_at, c.retrying ? std::optional(at(300)) : std::nullopt);
      EXPECT_EQ(describe_issue(health.issues[0]),
                c.retrying ? "last backup failed (boom); trying again at 2023-11-14 22:18" : "boom");
    }
    if (c.scheduled && c.failures == 1 && c.now < 300) {
      EXPECT_EQ(health.changes_at, at(300));
    }
    if (run) unregister_live_run(*run, *run_registry(*configuration.services));
  }
  // Overdue because the backup failed: the failure is the issue, and the server runs.
  Ledger ledger = settled();
  ledger.last_steps[SnapshotStep{"home"}] = failed_step(1, at(0), true);
  ledger.last_steps[SnapshotStep{"home"}].ok_started = at(-30 * 86400);
  ledger.latest["home"] = at(-30 * 86400);
  const CollectionHealth overdue = evaluate(ledger, at(100));
  EXPECT_EQ(kinds_of(overdue), Kinds{IssueKind::Failed});
  EXPECT_TRUE(std::holds_alternative<repo_status::Stale>(overdue.primary.status.value));
}

TEST_F(CollectionHealthTest, ARepositoryThatCannotBeOpenedIsAnIssueOfItsCollection) {
  const auto listed_with = [&](const std::string& repo, const std::string& error) {
    ASSERT_TRUE(save_inventory(*configuration.services->store, "home", repo,
                               Inventory{.listed = at(-10), .result = std::unexpected(error), .size_outdated = false}));
  };
  const std::string wrong = "rustic snapshots failed (exit 1): The password that has been entered, seems to be incorrect.";
  struct Case {
    const char* name;
    const char* repo;
    std::string error;
    bool has_password;
    std::optional<HealthLevel> level;  // none: no issue
    std::string text;
  };
  const Case cases[] = {
      {"a wrong password of the primary", "home", wrong, true, HealthLevel::Failure,
       "cannot open home: the password in home.toml is not accepted: correct it in home.toml"},
      {"a wrong password of a copy target", "usb", wrong, true, HealthLevel::Warning,
       "cannot open usb: the password in usb.toml is not accepted: correct it in usb.toml"},
      {"access denied", "usb", "Permission denied (os error 13) at /r/usb", true,
       HealthLevel::Warning,
       "cannot open usb: this user may not read it (Permission denied (os error 13) at /r/usb): give this user access to "
       "it, or correct its place in usb.toml"},
      {"no repository there", "usb", "No repository config file found for `local:/r/usb`. Please check", true,
       std::nullopt, ""},
      {"a missing password that the profile already lacks", "home", "error: IO error: not a terminal", false,
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    profile(c.repo).has_password = c.has_password;
    listed_with(c.repo, c.error);
    const CollectionHealth health = evaluate(settled(), at(0));
    const RepoSummary& summary = std::string(c.repo) == "home" ? health.primary : health.targets.at(0);
    const auto found = std::ranges::find_if(health.issues, [](const Issue& issue) {
      return issue.kind() == IssueKind::CannotOpen;
    });
    if (!c.level) {
      EXPECT_EQ(found, health.issues.end());
      EXPECT_FALSE(std::holds_alternative<repo_status::CannotOpen>(summary.status.value));
    } else {
      ASSERT_NE(found, health.issues.end());
      EXPECT_EQ(describe_issue(*found), c.text);
      EXPECT_EQ(health.level, *c.level);
      EXPECT_EQ(describe_repo_status(summary.status), "cannot be opened");
    }
    // A step that failed for the same reason says it once, through the repository's issue.
    Ledger ledger = settled();
    ledger.last_steps[CheckStep{c.repo}] = failed_step(2, at(-5), false, c.text);
    if (c.level) {
      EXPECT_EQ(std::ranges::count(kinds_of(evaluate(ledger, at(0))), IssueKind::Failed), 0);
    }
    profile(c.repo).has_password = true;
    ASSERT_TRUE(save_inventory(*configuration.services->store, "home", c.repo,
                               Inventory{.listed = at(-10), .result = RepoInfo{}, .size_outdated = false}));
  }
}

TEST_F(CollectionHealthTest, MissingRepositories) {
  auto copy_failure = [](Ledger& ledger) {
    ledger.last_steps[CopyStep{"home", "usb"}] = failed_step(2, at(-10), false, "copy broke");
  };
  {
    SCOPED_TRACE("the primary is missing: its step issues and the copy's go");
    Ledger ledger = settled();
    ledger.missing.insert("home");
    LastStep& backup = ledger.last_steps[SnapshotStep{"home"}];
    backup = failed_step(2, at(-10), false);
    backup.ok_started = at(-3600);
    backup.warnings = {ResultRecord{.level = ResultLevel::Warning, .subject = std::nullopt, .text = "w", .details = {}}};
    copy_failure(ledger);
    const CollectionHealth health = evaluate(ledger, at(0));
    EXPECT_EQ(kinds_of(health), Kinds{IssueKind::Missing});
    EXPECT_TRUE(std::get<issue::Missing>(health.issues[0].value).primary);
    EXPECT_EQ(health.level, HealthLevel::Failure);
  }
  {
    SCOPED_TRACE("a target that never received a snapshot and copies well");
    Ledger ledger = settled();
    ledger.missing.insert("usb");
    const CollectionHealth health = evaluate(ledger, at(0));
    EXPECT_EQ(repo_status_name(health.targets.at(0).status), "not-created");
    EXPECT_EQ(kinds_of(health), Kinds{});
  }
  {
    SCOPED_TRACE("a target with snapshots that fails its copies: missing alone, at warning");
    Ledger ledger = settled();
    ledger.missing.insert("usb");
    ledger.latest["usb"] = at(-7200);
    copy_failure(ledger);
    const CollectionHealth health = evaluate(ledger, at(0));
    EXPECT_EQ(kinds_of(health), Kinds{IssueKind::Missing});
    EXPECT_EQ(health.level, HealthLevel::Warning);
  }
  {
    SCOPED_TRACE("a target whose copies were never compared");
    Ledger ledger = settled();
    ledger.lag.clear();
    const CollectionHealth health = evaluate(ledger, at(0));
    EXPECT_EQ(repo_status_name(health.targets.at(0).status), "not-checked");
    EXPECT_EQ(kinds_of(health), Kinds{});
  }
}

TEST_F(CollectionHealthTest, OverdueAtTheSecondScheduledBackupOrAfterAWeek) {
  // A backup at 2023-11-14T10:00Z; with "@daily" the second midnight after it is the 16th.
  const Timestamp ten_o_clock{1'699'956'000, 0};
  const Timestamp second_midnight{1'700'092'800, 0};
  Ledger ledger = settled();
  ledger.latest.clear();
  ledger.last_steps[SnapshotStep{"home"}].ok_started = ten_o_clock;

  profile("home").env["QUARRYTIDE_BACKUP_CRON"] = "@daily";
  CollectionHealth before = evaluate(ledger, second_midnight - std::chrono::seconds(1));
  EXPECT_EQ(before.primary.stale_at, second_midnight);
  EXPECT_EQ(repo_status_name(before.primary.status), "in-sync");
  EXPECT_EQ(kinds_of(before), Kinds{});

  CollectionHealth after = evaluate(ledger, second_midnight);
  EXPECT_EQ(repo_status_name(after.primary.status), "stale");
  EXPECT_EQ(repo_status_name(after.targets.at(0).status), "stale");
  ASSERT_EQ(kinds_of(after), Kinds{IssueKind::Stale}) << "a target in step raises no issue of its own";
  EXPECT_EQ(std::get<issue::Stale>(after.issues[0].value).since,
            (StaleSince{StaleSince::From::LastBackup, ten_o_clock}));
  EXPECT_EQ(after.level, HealthLevel::Warning);

  profile("home").env.erase("QUARRYTIDE_BACKUP_CRON");
  EXPECT_EQ(evaluate(ledger, at(0)).primary.stale_at, ten_o_clock + std::chrono::seconds(604800));

  ledger.lag[{"home", "usb"}].behind_since = at(-100);
  const CollectionHealth behind = evaluate(ledger, at(0));
  EXPECT_EQ(behind.targets.at(0).stale_at, at(-100) + std::chrono::seconds(604800));
  EXPECT_EQ(repo_status_name(behind.targets.at(0).status), "behind");
  EXPECT_EQ(behind.changes_at, ten_o_clock + std::chrono::seconds(604800)) << "the earlier of the two stale times";
}

TEST_F(CollectionHealthTest, FailuresComeFirstInTheOrderRaised) {
  profile("home").prune_on_forget = true;
  profile("usb").has_password = false;
  profile("usb").repository_key = "/r/home";
  Ledger ledger = settled();
  ledger.last_steps[SnapshotStep{"home"}].warnings = {
      ResultRecord{.level = ResultLevel::Warning, .subject = "/home/a", .text = "unreadable", .details = {}}};
  const CollectionHealth health = evaluate(ledger, at(0));
  EXPECT_EQ(kinds_of(health), (Kinds{IssueKind::NoPassword, IssueKind::SameRepository, IssueKind::PrunesOnForget,
                                     IssueKind::Warned}));
  EXPECT_EQ(health.level, HealthLevel::Failure);
  EXPECT_EQ(describe_issue(health.issues[3]), "/home/a: unreadable");
  const auto lines = issue_lines(health, at(0));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3].text, "● /home/a: unreadable") << "without colour, the glyph and the text";
}

TEST_F(CollectionHealthTest, SchedulesListingsAndUndeliveredNotifications) {
  {
    SCOPED_TRACE("one unreadable schedule read by two repositories is one issue");
    profile("home").env["QUARRYTIDE_CHECK_CRON"] = "61 3 * * *";
    const CollectionHealth health = evaluate(settled(), at(0));
    EXPECT_EQ(kinds_of(health), Kinds{IssueKind::InvalidSchedule});
    EXPECT_FALSE(health.primary.check_schedule->next);
    EXPECT_EQ(health.primary.check_schedule->error, "QUARRYTIDE_CHECK_CRON: minute 61 is out of 0–59 in home.toml");
    profile("home").env.erase("QUARRYTIDE_CHECK_CRON");
  }
  {
    SCOPED_TRACE("a listing of the primary without any backup");
    Ledger ledger;
    EXPECT_EQ(kinds_of(evaluate(ledger, at(0))), Kinds{});
    ASSERT_TRUE(save_inventory(*configuration.services->store, "home", "home",
                               Inventory{.listed = at(-5), .result = RepoInfo{}, .size_outdated = false}));
    const CollectionHealth health = evaluate(ledger, at(0));
    EXPECT_EQ(kinds_of(health), Kinds{IssueKind::NeverBackedUp});
    EXPECT_EQ(repo_status_name(health.primary.status), "not-backed-up");
  }
  {
    SCOPED_TRACE("an undelivered notification shows only while URLs are set, and keeps the level");
    profile("home").env["QUARRYTIDE_NOTIFY_URLS"] = "json://127.0.0.1:9/hook";
    const NotifyServices failing{
        .send = [](const std::string&, HealthLevel, const std::string&, const DeliveryWarning&) -> NotifyOutcome {
          return std::unexpected(std::string("json://127.0.0.1/...: refused"));
        }};
    Ledger failed = settled();
    failed.last_steps[SnapshotStep{"home"}] = failed_step(2, at(0), false);
    (void)notify_on_change(configuration, collection(), failing, &failed);
    const CollectionHealth health = evaluate(settled(), at(0));
    EXPECT_EQ(kinds_of(health), Kinds{IssueKind::Undelivered});
    EXPECT_EQ(health.level, HealthLevel::Success);
    EXPECT_EQ(describe_issue(health.issues[0]), "notification failed: json://127.0.0.1/...: refused");
    profile("home").env.erase("QUARRYTIDE_NOTIFY_URLS");
    EXPECT_EQ(kinds_of(evaluate(settled(), at(0))), Kinds{});
  }
}

TEST_F(CollectionHealthTest, LocationsAreMaskedInSummariesAndIssueTexts) {
  profile("usb").location = "rest:https://u:p/w@h:8000/x";
  Ledger ledger = settled();
  ledger.last_steps[CopyStep{"home", "usb"}] =
      failed_step(2, at(-10), false,
                  "cannot open rest:https://u:p/w@h:8000/x: refused (https://u:p/w@h:8000/x), was rest:https://u:old@h/x");
  const CollectionHealth health = evaluate(ledger, at(0));
  EXPECT_EQ(health.targets.at(0).repository, "rest:https://u:***@h:8000/x");
  ASSERT_EQ(kinds_of(health), Kinds{IssueKind::CopyFailed});
  EXPECT_EQ(describe_issue(health.issues[0]),
            "cannot open rest:https://u:***@h:8000/x: refused (https://u:***@h:8000/x), was rest:https://u:***@h/x");
  EXPECT_EQ(health.targets.at(0).copy->last_error->text, describe_issue(health.issues[0]));
}

}  // namespace
}  // namespace quarrytide
