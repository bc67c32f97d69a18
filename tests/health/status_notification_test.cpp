// The status notification's text: its title with and without a host name, the issue lines, and
// the lines after a return to health that count the other collections sharing the URLs.
#include "health/status_notification.hpp"

#include <gtest/gtest.h>

#include "health/health_fixture.hpp"
#include "health/issue_text.hpp"

namespace quarrytide {
namespace {

// The four extra profiles give a notification other collections to count.
struct StatusNotificationTest : HealthFixture {
  StatusNotificationTest() {
    for (const char* name : {"docs", "mail", "photos", "music"}) add_profile(name, {});
  }
  // Evaluates the given ledger for one collection at the fake clock's time, then composes the text
  // against the previously notified record.
  std::string compose(const std::string& name, const Ledger& ledger, std::optional<Notified> previous) {
    return compose_status_notification(configuration, collection(name), evaluate(ledger, clock->clock_now(), name),
                                       previous);
  }
  // Marks the collection's snapshot as failed twice, ten seconds ago, with "disk full".
  static void fail(Ledger& ledger, const std::string& name) {
    ledger.last_steps[SnapshotStep{name}] = failed_step(2, at(-10), false, "disk full");
  }
  static void warn(Ledger& ledger, const std::string& name) {
    ledger.last_steps[SnapshotStep{name}].warnings = {
        ResultRecord{.level = ResultLevel::Warning, .subject = std::nullopt, .text = "skipped a file", .details = {}}};
  }
  // The other collections are counted from the store, not from the ledger passed to compose. This
  // replays a hand-built ledger as changes: one StepEnded per counted failure (two for fail) and
  // one StepWarnings when warnings exist.
  void store(const Ledger& ledger) {
    std::vector<LedgerChange> changes;
    for (const auto& [key, step] : ledger.last_steps) {
      if (step.last_error) {
        for (std::uint32_t i = 0; i < step.failures; ++i) {
          changes.push_back(StepEnded{.by = std::nullopt, .key = key, .result = *step.last_error,
                                      .status = RunStatus::Failed, .started = at(-20), .ended = at(-10)});
        }
      }
      if (!step.warnings.empty()) changes.push_back(StepWarnings{key, step.warnings});
    }
    ASSERT_TRUE(apply_ledger_change(*configuration.services->store, changes));
  }
  // "mail" failing, "photos" and "music" degraded, in the stored ledger.
  void store_others_failing_and_degraded() {
    Ledger ledger;
    fail(ledger, "mail");
    warn(ledger, "photos");
    warn(ledger, "music");
    store(ledger);
  }
  // The record of a failure notified two days ago.
  Notified failing_for_two_days() const {
    return {.level = HealthLevel::Failure, .since = at(-2 * 86400), .failures = 0, .last_attempt = std::nullopt,
            .error = std::nullopt};
  }
};

// With a host name, the title starts with "nas: ". Each issue line gets a coloured marker and a
// capitalised first letter, so "disk full" becomes "Disk full".
TEST_F(StatusNotificationTest, TitleAndIssueLines) {
  Ledger ledger;
  EXPECT_EQ(compose("docs", ledger, std::nullopt), "nas: docs is now healthy\n");
  fail(ledger, "docs");
  warn(ledger, "docs");
  EXPECT_EQ(compose("docs", ledger, std::nullopt), "nas: docs is now failing\n🔴 Disk full\n🟡 Skipped a file\n");
  // Without a host name, the title is the collection's name alone.
  platform.name.reset();
  EXPECT_EQ(compose("docs", ledger, Notified{}), "docs is now failing\n🔴 Disk full\n🟡 Skipped a file\n");
}

// A snapshot last started eight days ago gives exactly one overdue issue, and its age is counted
// from the evaluation time.
TEST_F(StatusNotificationTest, OverdueIssuesTellTheirAge) {
  Ledger ledger;
  ledger.last_steps[SnapshotStep{"docs"}].ok_started = at(-8 * 86400);
  const CollectionHealth health = evaluate(ledger, at(0), "docs");
  ASSERT_EQ(health.issues.size(), 1u);
  EXPECT_EQ(describe_issue_with_age(health.issues[0], at(0)).text,
            "docs is overdue: last backup 8 days ago. Check that the server runs");
  EXPECT_EQ(compose("docs", ledger, std::nullopt),
            "nas: docs is now degraded\n🟡 docs is overdue: last backup 8 days ago. Check that the server runs\n")
      << "a line that begins with a name keeps it as written";
}

// With docs back to healthy after two days of failure, the lines after the title count the stored
// mail as failing and photos and music as degraded.
TEST_F(StatusNotificationTest, RecoveryCountsTheOthersSharingTheUrls) {
  store_others_failing_and_degraded();
  // Home is given a URL of its own, so it does not share docs' URLs.
  profile("home").env["QUARRYTIDE_NOTIFY_URLS"] = "json://127.0.0.1:9/other";
  const Notified failing = failing_for_two_days();
  EXPECT_EQ(compose("docs", Ledger{}, failing),
            "nas: docs is now healthy\n🟢 Was failing for 2 days\n🔴 1 other collection failing\n"
            "🟡 2 other collections degraded\n");

  Ledger degraded;
  warn(degraded, "docs");
  EXPECT_EQ(compose("docs", degraded, failing), "nas: docs is now degraded\n🟡 Skipped a file\n")
      << "only a return to health tells how long the bad level lasted";
  // Without a previous record, a healthy collection gets its title alone.
  EXPECT_EQ(compose("docs", Ledger{}, std::nullopt), "nas: docs is now healthy\n");
}

// InLanguage switches the catalogue to Italian for this test, plurals and the test notification
// included.
TEST_F(StatusNotificationTest, Italian) {
  InLanguage italian{"it"};
  store_others_failing_and_degraded();
  const Notified failing = failing_for_two_days();
  EXPECT_EQ(compose("docs", Ledger{}, failing),
            "nas: docs ora è in salute\n🟢 È stata in errore per 2 giorni\n🔴 1 altra collezione in errore\n"
            "🟡 2 altre collezioni degradate\n");
  EXPECT_EQ(describe_test_notification("Quarrytide", "🟢"), "Quarrytide: notifica di prova\n🟢 Funziona!");
}

}  // namespace
}  // namespace quarrytide
