/*
 * Derives a collection's backup times from the ledger. `newest_backup_times` merges the backup
 * step's `ok_started` with the primary's latest snapshot. `repo_has_known_snapshots` and
 * `repo_stale_at` build on that for the primary, and on copy records and measured lag for copy
 * targets.
 */
#include "schedule/backup_times.hpp"

#include <algorithm>
#include <string>

#include "base/cron.hpp"
#include "base/settings.hpp"

namespace quarrytide {

namespace {

// Seven days in seconds: the overdue delay when no backup schedule can be read.
constexpr std::int64_t week_seconds = 604800;

const LastStep* find_step(const Ledger& ledger, const StepKey& key) {
  auto found = ledger.last_steps.find(key);
  return found == ledger.last_steps.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<Timestamp> later_of(std::optional<Timestamp> left, std::optional<Timestamp> right) {
  if (!left) return right;
  if (!right) return left;
  return std::max(*left, *right);
}

BackupTimes newest_backup_times(const Collection& collection, const Ledger& ledger) {
  const LastStep* backup = find_step(ledger, SnapshotStep{collection.name()});
  const std::optional<Timestamp> started = backup ? backup->ok_started : std::nullopt;
  std::optional<Timestamp> latest;
  if (auto found = ledger.latest.find(collection.name()); found != ledger.latest.end()) latest = found->second;
  // Both start as the same time; `reference` may then narrow to `started` and so be none while
  // `newest` is known.
  BackupTimes times{.newest = later_of(started, latest), .reference = later_of(started, latest)};
  if (collection.profile->delete_unchanged || collection.profile->skip_if_unchanged) times.reference = started;
  return times;
}

bool repo_has_known_snapshots(const Collection& collection, std::string_view repository, const Ledger& ledger) {
  if (repository == collection.name()) return newest_backup_times(collection, ledger).newest.has_value();
  const LastStep* copy = find_step(ledger, CopyStep{collection.name(), std::string(repository)});
  // A target counts once its last copy succeeded, even without a known newest snapshot.
  if (copy && copy->last_ok) return true;
  return ledger.latest.contains(std::string(repository));
}

std::optional<Timestamp> repo_stale_at(const Collection& collection, std::string_view repository,
                                       const Ledger& ledger, std::optional<Timestamp> reference) {
  if (repository != collection.name()) {
    auto lag = ledger.lag.find(CopyPair{collection.name(), std::string(repository)});
    if (lag == ledger.lag.end()) return std::nullopt;
    // Lag since a set time replaces the caller's reference; a target that is not behind keeps it.
    if (lag->second.behind_since) reference = lag->second.behind_since;
  }
  if (!reference) return std::nullopt;
  const ProfileEnv* profiles[] = {&collection.profile->env};
  const auto schedule = read_cron_setting(setting::BACKUP_CRON, profiles);
  if (!schedule || !*schedule) return add_seconds(*reference, week_seconds);
  const auto next = next_cron_time(**schedule, *reference);
  if (!next) return std::nullopt;
  // Second occurrence: with a daily 02:00 schedule and a reference at 01:00 on day 1, the first
  // call gives 02:00 on day 1, so the repository is overdue at 02:00 on day 2.
  return next_cron_time(**schedule, *next);
}

}  // namespace quarrytide
