// What is due for a collection: its backup, its copy, and a prune and a check per repository,
// with the back-off after failures and the schedules that start counting when first seen.
#include "schedule/due_requests.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "schedule/schedule_fixture.hpp"
#include "state/ledger_store.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

// One fixed instant serves as the evaluation time for every request.
constexpr Timestamp now{1'699'956'000, 0};  // 2023-11-14T10:00:00Z
// 61200 s (17 hours) after now, which is the next 03:00 that the fixture's schedules give.
constexpr Timestamp three_o_clock_next{1'700'017'200, 0};  // 2023-11-15T03:00:00Z

struct DueRequestsTest : ScheduleFixture {
  DueRequestsTest() {
    environment.set("TZ", "UTC");
    auto& primary = configuration.profiles.at("home");
    // The backup, prune and check schedules all run daily at 03:00.
    primary.env["QUARRYTIDE_BACKUP_CRON"] = "0 3 * * *";
    primary.env["QUARRYTIDE_PRUNE_CRON"] = "0 3 * * *";
    primary.env["QUARRYTIDE_CHECK_CRON"] = "0 3 * * *";
  }
  // On an error, the helper reports its text and returns an empty list, so the test's own checks
  // then fail.
  std::vector<DueRequest> due(const Ledger& ledger) {
    auto requests = due_requests(configuration, home(), ledger, now);
    EXPECT_TRUE(requests) << debug_text(requests.error());
    return requests ? *requests : std::vector<DueRequest>{};
  }
  // Gives nullopt both for a request that is listed without a due time and for one that is absent;
  // only the second also records a failure.
  static std::optional<Timestamp> find(const std::vector<DueRequest>& requests, const Request& request) {
    for (const auto& entry : requests) {
      if (entry.request == request) return entry.due;
    }
    ADD_FAILURE() << "no such request";
    return std::nullopt;
  }
  static bool has(const std::vector<DueRequest>& requests, const Request& request) {
    return std::ranges::any_of(requests, [&](const DueRequest& entry) { return entry.request == request; });
  }
  // A check of one repository with no chosen reading.
  static Request check(const std::string& repo) { return request::Check{{request::CheckEntry{repo, std::nullopt}}}; }
  ScopedEnvironment environment;
};

TEST_F(DueRequestsTest, ANewCollectionBacksUpNowAndALocalPrimaryWaitsForItsFirstSnapshot) {
  // A local primary with no snapshot yet has nothing to copy, prune or check.
  configuration.profiles.at("home").local_path = temporary.path() / "repo";
  const auto requests = due(Ledger{});
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], (DueRequest{request::Backup{}, now}));
  EXPECT_EQ(requests[1], (DueRequest{request::Copy{"home"}, std::nullopt}));
  EXPECT_FALSE(has(requests, request::Prune{{"home"}}));
  EXPECT_FALSE(has(requests, check("home")));
  // The remote targets are scheduled from their first evaluation on, and stay so.
  EXPECT_EQ(find(requests, check("a")), three_o_clock_next);
  // due_requests stores the first evaluation time for the check of "a", and later evaluations
  // count from that time.
  const Ledger stored = load_ledger(*configuration.services->store);
  EXPECT_EQ(stored.scheduled.at(CheckStep{"a"}), now);
  // At 20 hours later the next 03:00 has passed, but counting from the stored mark still gives the
  // same due time, which is now overdue.
  auto later = due_requests(configuration, home(), stored, now + std::chrono::hours(20));
  ASSERT_TRUE(later);
  EXPECT_EQ(find(*later, check("a")), three_o_clock_next);
}

TEST_F(DueRequestsTest, FailuresWaitAfterTheLastAttemptWhateverTheSchedule) {
  const Timestamp attempt{1'699'950'000, 0};
  // The back-off is 300 s doubled with each failure and capped at 21600 s: 7 failures give 300 ×
  // 64 = 19200 s, while 8 would give 38400 s and are capped.
  for (const auto& [failures, wait] : std::vector<std::pair<std::uint32_t, std::int64_t>>{
           {1, 300}, {3, 1200}, {7, 19200}, {8, 21600}, {40, 21600}}) {
    Ledger ledger;
    ledger.last_steps[SnapshotStep{"home"}] = LastStep{.last_attempt = attempt, .failures = failures};
    EXPECT_EQ(due(ledger).at(0).due, attempt + std::chrono::seconds(wait)) << failures;
  }
}

// "a" is behind, so pruning it could remove snapshots that have not been copied yet. "b" is
// missing, so it gets no check.
TEST_F(DueRequestsTest, ABehindTargetIsNotPrunedAndAMissingOneIsLeftOut) {
  Ledger ledger;
  ledger.latest["home"] = now;
  ledger.lag[{"home", "a"}] = Lag{.behind_since = now, .checked_at = now, .listed = true};
  ledger.missing.insert("b");
  const auto requests = due(ledger);
  EXPECT_FALSE(has(requests, request::Prune{{"a"}}));
  EXPECT_TRUE(has(requests, check("a")));
  EXPECT_FALSE(has(requests, check("b")));
  // The copy to the behind target is due now.
  EXPECT_EQ(find(requests, request::Copy{"home"}), now);
}

TEST_F(DueRequestsTest, AnUnsetScheduleDropsItsStartedCount) {
  Ledger ledger;
  // The mark is placed both in the ledger passed in and in the store, so due_requests sees it and
  // removes it.
  ledger.scheduled[CheckStep{"home"}] = now;
  ASSERT_TRUE(apply_ledger_change(*configuration.services->store,
                                  std::vector<LedgerChange>{StepsScheduled{{CheckStep{"home"}}, now}}));
  configuration.profiles.at("home").env.erase("QUARRYTIDE_CHECK_CRON");
  EXPECT_EQ(find(due(ledger), check("home")), std::nullopt);
  // Removing the schedule deletes the stored mark, so a schedule set later starts counting afresh.
  EXPECT_FALSE(load_ledger(*configuration.services->store).scheduled.contains(CheckStep{"home"}));
}

}  // namespace
}  // namespace quarrytide
