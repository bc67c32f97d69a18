/*
 * Checks the ledger's pure update rules through apply_change, without any store. The tests cover
 * how step endings, warnings and dismissals change a step's last entry, and how scheduling,
 * pending copies, missing repositories, lag and dropped snapshots are kept. They also cover how
 * check subsets rotate and when a copy or step should be retried. Each test builds a ledger from
 * an ordered list of changes, and the expected values come from tracing those changes in order.
 */
#include "state/ledger.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

const Timestamp t0{1'772'330'413, 0};
const Timestamp t1{1'772'330'500, 0};
const Timestamp t2{1'772'331'000, 0};

// A success result with no subject and no extra members, compared by its text.
ResultRecord result(const char* text) { return ResultRecord{ResultLevel::Success, std::nullopt, text, {}}; }

// The step belongs to run 1 of home, not started by the schedule. It started one minute before
// `at` and ended at `at`.
StepEnded ended(StepKey key, RunStatus status, Timestamp at, const char* text = "r") {
  return StepEnded{RunStep{"home", 1, 0, false}, std::move(key), result(text), status, at - std::chrono::seconds(60),
                   at};
}

// Changes are applied in list order to a copy of the given ledger.
Ledger applied(std::initializer_list<LedgerChange> changes, Ledger ledger = {}) {
  for (const auto& change : changes) apply_change(ledger, change);
  return ledger;
}

const StepKey backup = SnapshotStep{"home"};

TEST(LedgerChanges, FailuresCountUntilASuccess) {
  Ledger ledger = applied({ended(backup, RunStatus::Failed, t0, "e1")});
  // Each failure adds one and replaces last_error with its result.
  EXPECT_EQ(ledger.last_steps[backup].failures, 1u);
  apply_change(ledger, ended(backup, RunStatus::Failed, t1, "e2"));
  EXPECT_EQ(ledger.last_steps[backup].failures, 2u);
  EXPECT_EQ(ledger.last_steps[backup].last_error, result("e2"));
  apply_change(ledger, ended(backup, RunStatus::Succeeded, t2, "ok"));
  const LastStep& entry = ledger.last_steps[backup];
  // A plain success resets the count, clears the error, keeps the result as the note, and records
  // both the end time and the start time of the good run.
  EXPECT_EQ(entry.failures, 0u);
  EXPECT_EQ(entry.last_error, std::nullopt);
  EXPECT_EQ(entry.note, result("ok"));
  EXPECT_EQ(entry.last_ok, t2);
  EXPECT_EQ(entry.ok_started, t2 - std::chrono::seconds(60));
}

TEST(LedgerChanges, PassingCheckWithFailedSubsetsIsOnlyAnAttempt) {
  const StepKey check = CheckStep{"nas"};
  // A check ending in failure, followed by a failed subset, leaves a failure on record for nas.
  Ledger ledger = applied({ended(check, RunStatus::Failed, t0, "bad"),
                           SubsetChecked{"nas", 3, SubsetOutcome::CheckFailed}});
  LastStep before = ledger.last_steps[check];
  apply_change(ledger, ended(check, RunStatus::Succeeded, t1, "passed"));
  LastStep expected = before;
  expected.last_attempt = t1;
  expected.note = result("passed");
  // While a subset's failure is on record, a passing check moves only last_attempt and note.
  // Failures, last_error and last_ok stay as they were.
  EXPECT_EQ(ledger.last_steps[check], expected);
}

TEST(LedgerChanges, CancelledThenSkipped) {
  Ledger ledger = applied({ended(backup, RunStatus::Failed, t0, "e"), ended(backup, RunStatus::Cancelled, t1)});
  LastStep entry = ledger.last_steps[backup];
  // A cancellation marks the entry and moves last_attempt but keeps the earlier failure and error.
  EXPECT_TRUE(entry.cancelled);
  EXPECT_EQ(entry.last_attempt, t1);
  EXPECT_EQ(entry.failures, 1u);
  EXPECT_EQ(entry.last_error, result("e"));
  StepEnded skipped = ended(backup, RunStatus::Skipped, t2);
  skipped.by = RunStep{"home", 2, std::nullopt, true};
  apply_change(ledger, skipped);
  entry.cancelled = false;
  entry.last_attempt = t2;
  entry.by = skipped.by;
  // A skip clears cancelled and records its time and run. The failure count and error survive.
  EXPECT_EQ(ledger.last_steps[backup], entry);
}

TEST(LedgerChanges, WarningsStayUntilAPlainSuccessAndDismissalClearsFailures) {
  const std::vector<ResultRecord> warnings{result("w")};
  Ledger ledger = applied({ended(backup, RunStatus::SucceededWithWarnings, t0), StepWarnings{backup, warnings}});
  EXPECT_EQ(ledger.last_steps[backup].warnings, warnings);
  apply_change(ledger, ended(backup, RunStatus::Succeeded, t1));
  // A success with warnings keeps the StepWarnings that follow it; only a later plain success
  // empties them.
  EXPECT_TRUE(ledger.last_steps[backup].warnings.empty());

  const StepKey check = CheckStep{"nas"};
  ledger = applied({ended(check, RunStatus::Failed, t0), SubsetChecked{"nas", 4, SubsetOutcome::CheckFailed},
                    StepWarnings{check, warnings}, IssueDismissed{check}});
  EXPECT_EQ(ledger.last_steps[check].failures, 0u);
  EXPECT_FALSE(ledger.last_steps[check].last_error);
  EXPECT_TRUE(ledger.last_steps[check].warnings.empty());
  EXPECT_EQ(ledger.last_steps[check].last_attempt, t0);
  EXPECT_TRUE(ledger.checks["nas"].failed.empty());
  EXPECT_EQ(ledger.checks["nas"].owed, (std::set<std::uint32_t>{4}));
}

TEST(LedgerChanges, ScheduledKeepsTheFirstTime) {
  Ledger ledger = applied({StepsScheduled{{backup, CheckStep{"nas"}}, t0}, StepsScheduled{{backup}, t1}});
  // The later StepsScheduled for the same key does not move its time from t0 to t1.
  EXPECT_EQ(ledger.scheduled.at(backup), t0);
  apply_change(ledger, StepUnscheduled{backup});
  apply_change(ledger, StepUnscheduled{PruneStep{"never there"}});
  // Unscheduling a key that is absent is harmless, so only CheckStep nas remains.
  EXPECT_EQ(ledger.scheduled.size(), 1u);
}

TEST(LedgerChanges, PendingMissingAndNewest) {
  Ledger ledger = applied({CopiesPending{"home", {"usb", "nas"}}, CopyNotPending{"home", "usb"},
                           RepositoryMissing{"nas", true}, RepositoryMissing{"usb", true},
                           RepositoryMissing{"usb", false}});
  // Of the two pending copies, the one not pending is removed. usb's missing mark is set and then
  // removed by the false flag.
  EXPECT_EQ(ledger.pending, (std::set<CopyPair>{{"home", "nas"}}));
  EXPECT_EQ(ledger.missing, (std::set<std::string>{"nas"}));
  apply_change(ledger, NewestSnapshot{"nas", t1});
  // A newest snapshot records the time and also clears the repository's missing mark.
  EXPECT_TRUE(ledger.missing.empty());
  EXPECT_EQ(ledger.latest.at("nas"), t1);
}

TEST(LedgerChanges, UnlistedLagKeepsTheStoredBehindTime) {
  Ledger ledger = applied({LagMeasured{"home", "usb", false, t0, t1}, LagMeasured{"home", "usb", true, t2, t2}});
  // The second measurement, with its flag true, stores listed false and takes t2 as the checked
  // time, but keeps t0 instead of its own t2.
  EXPECT_EQ(ledger.lag.at({"home", "usb"}), (Lag{t0, t2, false}));
  apply_change(ledger, LagMeasured{"home", "usb", false, std::nullopt, t2});
  // A measurement with the flag false replaces the kept time, even with none.
  EXPECT_EQ(ledger.lag.at({"home", "usb"}), (Lag{std::nullopt, t2, true}));
}

TEST(LedgerChanges, CheckRotationTakesOwedSubsetsFirst) {
  struct Case {
    const char* label;
    Checks before;
    std::uint32_t subsets;
    Checks after;
  };
  // The fields are next, taken, owed and failed. A next outside 1..subsets counts as 1, and after
  // the last subset the rotation wraps to 1. The owed case takes 3, the smallest owed subset, and
  // leaves next at 5. It also drops 12, which is beyond ten subsets, from both sets.
  const Case cases[] = {
      {"first choice", {0, 0, {}, {}}, 10, {2, 1, {}, {}}},
      {"last wraps", {10, 0, {}, {}}, 10, {1, 10, {}, {}}},
      {"beyond the count", {12, 0, {}, {}}, 10, {2, 1, {}, {}}},
      {"owed first", {5, 0, {3, 12}, {12}}, 10, {5, 3, {}, {}}},
      {"single subset", {1, 1, {}, {}}, 1, {1, 1, {}, {}}},
  };
  for (const auto& c : cases) {
    Ledger ledger;
    ledger.checks["nas"] = c.before;
    apply_change(ledger, CheckSubsets{"nas", c.subsets});
    EXPECT_EQ(ledger.checks["nas"], c.after) << c.label;
  }

  // A failed subset is both owed and failed. The rotation therefore takes 4 first and removes it
  // from owed, but 4 stays failed.
  Ledger ledger = applied({SubsetChecked{"nas", 4, SubsetOutcome::CheckFailed}, CheckSubsets{"nas", 10}});
  EXPECT_EQ(ledger.checks["nas"].taken, 4u);
  EXPECT_EQ(ledger.checks["nas"].failed, (std::set<std::uint32_t>{4}));
  apply_change(ledger, SubsetChecked{"nas", 4, SubsetOutcome::CheckPassed});
  EXPECT_TRUE(ledger.checks["nas"].failed.empty());
  apply_change(ledger, SubsetChecked{"nas", 6, SubsetOutcome::CheckOwed});
  // Owing a subset does not mark it failed, and a pass removes only the failure.
  EXPECT_EQ(ledger.checks["nas"].owed, (std::set<std::uint32_t>{6}));
  EXPECT_TRUE(ledger.checks["nas"].failed.empty());
}

TEST(LedgerChanges, DroppedListIsCutSortedAndUnique) {
  // The second change's time t1 drops every entry older than t1, so cccc at t0 goes while bbbb at
  // t1 stays. Entries end up sorted by id, then time, with the repeated aaaa at t2 kept once.
  Ledger ledger = applied({SnapshotsDropped{"home", "usb", std::nullopt, {{"bbbb", t1}, {"aaaa", t2}, {"cccc", t0}}},
                           SnapshotsDropped{"home", "usb", t1, {{"aaaa", t2}, {"aaaa", t1}}}});
  EXPECT_EQ(ledger.dropped.at({"home", "usb"}),
            (std::vector<DroppedSnapshot>{{"aaaa", t1}, {"aaaa", t2}, {"bbbb", t1}}));
}

TEST(LedgerRetry, CopiesWaitLongerAfterEachFailure) {
  const Timestamp now{1'800'000'000, 0};
  struct Case {
    const char* label;
    std::uint32_t failures;
    std::optional<Timestamp> last_attempt;
    bool pending;
    bool cancelled;
    std::optional<Lag> lag;
    std::optional<Timestamp> want;
  };
  const Lag behind{t0, t1, true};
  const Lag unlisted{t0, t1, false};
  // The delay is 300 s doubled per failure after the first, so seven failures give 300×2^6 = 19200
  // s, and it stops at 21600 s. With failures on record, pending and cancelled do not matter. With
  // none, a pending pair or a listed lag is due now unless cancelled.
  const Case cases[] = {
      {"one failure", 1, t0, false, false, std::nullopt, t0 + std::chrono::seconds(300)},
      {"two failures", 2, t0, false, false, std::nullopt, t0 + std::chrono::seconds(600)},
      {"seven failures", 7, t0, true, true, std::nullopt, t0 + std::chrono::seconds(19200)},
      {"eight failures", 8, t0, false, false, std::nullopt, t0 + std::chrono::seconds(21600)},
      {"forty failures", 40, t0, false, false, std::nullopt, t0 + std::chrono::seconds(21600)},
      {"no last attempt", 3, std::nullopt, true, false, std::nullopt, std::nullopt},
      {"beyond time", 1, Timestamp{std::numeric_limits<std::int64_t>::max() - 10, 0}, false, false, std::nullopt,
       std::nullopt},
      {"pending", 0, std::nullopt, true, false, std::nullopt, now},
      {"pending cancelled", 0, std::nullopt, true, true, std::nullopt, std::nullopt},
      {"behind", 0, std::nullopt, false, false, behind, now},
      {"behind but unlisted", 0, std::nullopt, false, false, unlisted, std::nullopt},
      {"behind cancelled", 0, std::nullopt, false, true, behind, std::nullopt},
      {"nothing owed", 0, std::nullopt, false, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Ledger ledger;
    LastStep& entry = ledger.last_steps[CopyStep{"home", "usb"}];
    entry.failures = c.failures;
    entry.last_attempt = c.last_attempt;
    entry.cancelled = c.cancelled;
    if (c.pending) ledger.pending.insert({"home", "usb"});
    if (c.lag) ledger.lag[{"home", "usb"}] = *c.lag;
    EXPECT_EQ(ledger_retry_time(ledger, "home", "usb", now), c.want) << c.label;
  }
}

// The snapshot has one failure and was run by the schedule, so it is due at t0+300 s. The prune
// with two failures and the check run outside the schedule give no time here.
TEST(LedgerRetry, FirstScheduledFailuresWakeAfterTheFirstDelay) {
  Ledger ledger;
  auto add = [&](StepKey key, std::uint32_t failures, bool scheduled) {
    LastStep& entry = ledger.last_steps[key];
    entry.failures = failures;
    entry.last_attempt = t0;
    entry.by = RunStep{"home", 1, std::nullopt, scheduled};
  };
  add(SnapshotStep{"home"}, 1, true);
  add(PruneStep{"nas"}, 2, true);
  add(CheckStep{"nas"}, 1, false);
  EXPECT_EQ(ledger_retry_times(ledger), (std::vector<Timestamp>{t0 + std::chrono::seconds(300)}));
}

}  // namespace
}  // namespace quarrytide
