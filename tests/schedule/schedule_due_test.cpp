/*
 * Tests read_schedule_settings, which reads a step's cron setting from the profiles in order,
 * using the first one that is not blank. From the step's history and the current time it returns
 * when the step is due and a mark. The mark tells the caller whether to start, keep or drop the
 * step's scheduled_since record. After a failure, the due time is the last attempt plus
 * failure_backoff and does not follow the schedule. Otherwise the schedule counts from a reference
 * time taken from the history. Steps with no usable schedule, and prunes without a keep rule, are
 * never due.
 */
#include "schedule/schedule_due.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/civil_time.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

using std::chrono::seconds;

// An instant in June 2026, UTC.
Timestamp at(int day, int hour, int minute = 0) { return Timestamp{unix_from_civil({2026, 6, day, hour, minute, 0}), 0}; }

// keeps defaults to true because a prune is only scheduled when its profile has a keep rule.
ProfileModel profile_with(std::map<std::string, std::string> env, bool keeps = true) {
  ProfileModel profile;
  profile.env = std::move(env);
  profile.has_keep_rule = keeps;
  return profile;
}

class ScheduleDueTest : public ::testing::Test {
 protected:
  ScheduleDueTest() { environment_.set("TZ", "UTC"); }

  // By default the repository profile is read before the backup profile.
  ScheduleDue due(ScheduledStep step, const StepHistory& history, std::vector<const ProfileModel*> profiles = {}) {
    if (profiles.empty()) profiles = {&repository_, &backup_};
    return read_schedule_settings(profiles, step, history, now_);
  }

  ScopedEnvironment environment_;
  // Daily at 03:00 for every kind.
  ProfileModel repository_ = profile_with({{"QUARRYTIDE_PRUNE_CRON", "0 3 * * *"}, {"QUARRYTIDE_CHECK_CRON", "0 3 * * *"}});
  ProfileModel backup_ = profile_with({{"QUARRYTIDE_BACKUP_CRON", "0 3 * * *"}});
  // Noon on day 10, which is after that day's 03:00.
  Timestamp now_ = at(10, 12);
};

TEST(FailureBackoff, DoublesFromFiveMinutesUpToSixHours) {
  struct Case {
    std::uint32_t failures;
    seconds want;
  };
  const Case cases[] = {{0, seconds{0}},         {1, seconds{300}},     {2, seconds{600}},
                        {3, seconds{1200}},      {7, seconds{19200}},   {8, seconds{21600}},
                        {33, seconds{21600}},    {std::numeric_limits<std::uint32_t>::max(), seconds{21600}}};
  // Zero failures mean no wait, and even the largest count stays at the cap without overflowing.
  for (const auto& c : cases) EXPECT_EQ(failure_backoff(c.failures), c.want) << c.failures;
}

TEST_F(ScheduleDueTest, AFailingStepWaitsItsBackoffWhateverItsSchedule) {
  const StepHistory failed_thrice{.last_ok = at(9, 3), .last_attempt = at(10, 10), .failures = 3};
  // Three failures wait 1200 s from the 10:10 attempt, giving 10:20, even though the schedule
  // would say 03:00.
  EXPECT_EQ(due(ScheduledStep::Check, failed_thrice).due, at(10, 10, 20));
  // A failure count with no attempt time gives nothing to count from, so the step is not due.
  EXPECT_EQ(due(ScheduledStep::Check, {.failures = 3}).due, std::nullopt);
  const StepHistory at_the_end{.last_attempt = Timestamp{std::numeric_limits<std::int64_t>::max() - 100, 0}, .failures = 1};
  // The attempt plus 300 s would overflow, so the step is not due.
  EXPECT_EQ(due(ScheduledStep::Backup, at_the_end).due, std::nullopt);
}

TEST_F(ScheduleDueTest, CountsTheScheduleFromTheStepsReference) {
  // A backup counts from the later of its newest snapshot and its last good start.
  EXPECT_EQ(due(ScheduledStep::Backup, {.ok_started = at(9, 2), .newest_snapshot = at(10, 4)}).due, at(11, 3));
  EXPECT_EQ(due(ScheduledStep::Backup, {.ok_started = at(10, 4), .newest_snapshot = at(9, 2)}).due, at(11, 3));
  // The result may lie in the past: 03:00 on day 9 is earlier than now_, so the prune is overdue.
  EXPECT_EQ(due(ScheduledStep::Prune, {.last_ok = at(8, 3)}).due, at(9, 3));
  // A cancelled run counts from its attempt.
  EXPECT_EQ(due(ScheduledStep::Check, {.last_ok = at(8, 3), .last_attempt = at(10, 5), .cancelled = true}).due, at(11, 3));
}

TEST_F(ScheduleDueTest, NewSchedulesStartAtOnceForBackupsAndAtTheNextTimeOtherwise) {
  // A backup with no history is due at once, at now_.
  EXPECT_EQ(due(ScheduledStep::Backup, {}).due, now_);
  const ScheduleDue first = due(ScheduledStep::Check, {});
  EXPECT_EQ(first.due, at(11, 3));
  // Start asks the caller to record that the schedule was first seen now.
  EXPECT_EQ(first.mark, ScheduleMark::Start);
  const ScheduleDue seen = due(ScheduledStep::Check, {.scheduled_since = at(9, 12)});
  // Counting from 12:00 on day 9 gives 03:00 on day 10, which has already passed, so the check is
  // overdue and its mark is kept.
  EXPECT_EQ(seen.due, at(10, 3));
  EXPECT_EQ(seen.mark, ScheduleMark::Keep);
}

TEST_F(ScheduleDueTest, ReadsTheRepositoryProfileBeforeTheBackupProfile) {
  const ProfileModel own = profile_with({{"QUARRYTIDE_CHECK_CRON", "0 5 * * *"}});
  const ProfileModel inherited = profile_with({{"QUARRYTIDE_CHECK_CRON", "0 7 * * *"}});
  const ProfileModel blank = profile_with({{"QUARRYTIDE_CHECK_CRON", " "}});
  EXPECT_EQ(due(ScheduledStep::Check, {.last_ok = at(9, 12)}, {&own, &inherited}).due, at(10, 5));
  // A value of one space is blank, so the inherited 07:00 schedule applies.
  EXPECT_EQ(due(ScheduledStep::Check, {.last_ok = at(9, 12)}, {&blank, &inherited}).due, at(10, 7));
}

TEST_F(ScheduleDueTest, LeavesStepsWithoutUsableSchedulesUndue) {
  const ProfileModel no_keep = profile_with({{"QUARRYTIDE_PRUNE_CRON", "0 3 * * *"}}, false);
  // Four fields are not a valid cron entry.
  const ProfileModel bad = profile_with({{"QUARRYTIDE_PRUNE_CRON", "0 3 * *"}});
  const ProfileModel none = profile_with({});
  const StepHistory scheduled{.scheduled_since = at(1, 0)};
  struct Case {
    const char* label;
    const ProfileModel* profile;
    StepHistory history;
    ScheduleMark mark;
  };
  // A step that has lost its schedule or its keep rule drops its mark. A malformed schedule keeps
  // the mark, so fixing the setting does not restart the count.
  const Case cases[] = {
      {"prune without a keep rule", &no_keep, scheduled, ScheduleMark::Drop},
      {"no schedule, never scheduled", &none, {}, ScheduleMark::Keep},
      {"no schedule any more", &none, scheduled, ScheduleMark::Drop},
      {"a bad schedule keeps its mark", &bad, scheduled, ScheduleMark::Keep},
  };
  for (const auto& c : cases) {
    const ScheduleDue result = due(ScheduledStep::Prune, c.history, {c.profile});
    EXPECT_EQ(result.due, std::nullopt) << c.label;
    EXPECT_EQ(result.mark, c.mark) << c.label;
  }
}

}  // namespace
}  // namespace quarrytide
