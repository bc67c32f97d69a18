// The ledger's times of a collection's backups: the newest backup, whether a repository holds
// snapshots, and when a repository becomes overdue.
#include "schedule/backup_times.hpp"

#include <gtest/gtest.h>

#include "schedule/schedule_fixture.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

// Sets TZ to UTC so that the @daily schedule in OverdueTimes falls on UTC midnights.
struct BackupTimesTest : ScheduleFixture {
  BackupTimesTest() { environment.set("TZ", "UTC"); }
  ScopedEnvironment environment;
};

constexpr Timestamp ten_o_clock{1'699'956'000, 0};  // 2023-11-14T10:00:00Z
// One hour (3600 s) after ten_o_clock.
constexpr Timestamp eleven_o_clock{1'699'959'600, 0};

TEST_F(BackupTimesTest, NewestBackupAndKnownSnapshots) {
  Ledger ledger;
  // An empty ledger has no newest backup and no repository with known snapshots.
  EXPECT_FALSE(newest_backup_times(home(), ledger).newest);
  EXPECT_FALSE(repo_has_known_snapshots(home(), "home", ledger));

  ledger.last_steps[SnapshotStep{"home"}].ok_started = ten_o_clock;
  // The newest backup time is the snapshot recorded in latest (eleven), not the earlier successful
  // start.
  ledger.latest["home"] = eleven_o_clock;
  EXPECT_EQ(newest_backup_times(home(), ledger).newest, eleven_o_clock);
  EXPECT_EQ(newest_backup_times(home(), ledger).reference, eleven_o_clock);
  // With skip_if_unchanged, the reference becomes the last good start (ten) instead of the newest
  // snapshot.
  configuration.profiles.at("home").skip_if_unchanged = true;
  EXPECT_EQ(newest_backup_times(home(), ledger).reference, ten_o_clock) << "an unchanged backup leaves no snapshot";
  EXPECT_TRUE(repo_has_known_snapshots(home(), "home", ledger));

  // "a" counts as holding snapshots once latest names it, and "b" once a copy from home to it has
  // succeeded.
  EXPECT_FALSE(repo_has_known_snapshots(home(), "a", ledger));
  ledger.latest["a"] = ten_o_clock;
  EXPECT_TRUE(repo_has_known_snapshots(home(), "a", ledger));
  ledger.last_steps[CopyStep{"home", "b"}].last_ok = ten_o_clock;
  EXPECT_TRUE(repo_has_known_snapshots(home(), "b", ledger));
}

TEST_F(BackupTimesTest, OverdueTimes) {
  Ledger ledger;
  // Without a backup time nothing can become overdue.
  EXPECT_EQ(repo_stale_at(home(), "home", ledger, std::nullopt), std::nullopt);
  // With no QUARRYTIDE_BACKUP_CRON, the repository is overdue 604800 s (seven days) after the
  // backup.
  EXPECT_EQ(repo_stale_at(home(), "home", ledger, ten_o_clock), ten_o_clock + std::chrono::seconds(604800));
  configuration.profiles.at("home").env["QUARRYTIDE_BACKUP_CRON"] = "@daily";
  // 1'700'092'800 is 136800 s, or 38 hours, after ten_o_clock.
  EXPECT_EQ(repo_stale_at(home(), "home", ledger, ten_o_clock), (Timestamp{1'700'092'800, 0}))
      << "the second midnight after the backup";
  // "daily" without the @ is not a schedule it accepts, so the seven-day default applies again.
  configuration.profiles.at("home").env["QUARRYTIDE_BACKUP_CRON"] = "daily";
  EXPECT_EQ(repo_stale_at(home(), "home", ledger, ten_o_clock), ten_o_clock + std::chrono::seconds(604800));

  EXPECT_EQ(repo_stale_at(home(), "a", ledger, ten_o_clock), std::nullopt) << "a target whose lag was never measured";
  // A target that is listed and not behind counts from the backup time.
  ledger.lag[{"home", "a"}] = Lag{.behind_since = std::nullopt, .checked_at = ten_o_clock, .listed = true};
  EXPECT_EQ(repo_stale_at(home(), "a", ledger, ten_o_clock), ten_o_clock + std::chrono::seconds(604800));
  // Once behind, a target counts from behind_since (eleven) instead.
  ledger.lag[{"home", "a"}].behind_since = eleven_o_clock;
  EXPECT_EQ(repo_stale_at(home(), "a", ledger, ten_o_clock), eleven_o_clock + std::chrono::seconds(604800));
  // Adding the window to a time near INT64_MAX would overflow, so the result is nullopt and not a
  // wrapped time.
  EXPECT_EQ(repo_stale_at(home(), "home", ledger, Timestamp{INT64_MAX - 10, 0}), std::nullopt);
}

}  // namespace
}  // namespace quarrytide
