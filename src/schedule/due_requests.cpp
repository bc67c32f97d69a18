/*
 * Builds one due request for each schedulable step of a collection: the backup, the copy to its
 * targets, and a prune and a check for each repository, primary first, then the targets. Scheduled
 * steps take their due time from `read_schedule_settings` with the step's ledger history. The Drop
 * and Start marks that each step returns are gathered in `ScheduleMarks`, and any marks are
 * written to the store in one ledger change after all the requests are built. `runs_now` then
 * splits the requests into those due now and the single earliest later one.
 */
#include "schedule/due_requests.hpp"

#include <array>
#include <span>

#include "profiles/configuration.hpp"
#include "schedule/backup_times.hpp"
#include "schedule/schedule_due.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {
namespace {

// The ledger's `scheduled` marks that one evaluation collects.
struct ScheduleMarks {
  std::vector<StepKey> dropped;
  std::vector<StepKey> started;

  void note(ScheduleMark mark, const StepKey& key) {
    // `Keep` or any other mark adds nothing.
    if (mark == ScheduleMark::Drop) dropped.push_back(key);
    if (mark == ScheduleMark::Start) started.push_back(key);
  }
};

StepHistory step_history(const Ledger& ledger, const StepKey& key) {
  StepHistory history;
  // A step with no ledger entry keeps a default history, as if it had never run.
  if (auto found = ledger.last_steps.find(key); found != ledger.last_steps.end()) {
    history.last_ok = found->second.last_ok;
    history.last_attempt = found->second.last_attempt;
    history.ok_started = found->second.ok_started;
    history.failures = found->second.failures;
    history.cancelled = found->second.cancelled;
  }
  if (auto found = ledger.scheduled.find(key); found != ledger.scheduled.end()) history.scheduled_since = found->second;
  return history;
}

std::optional<Timestamp> scheduled_due(std::span<const ProfileModel* const> profiles, ScheduledStep step,
                                       const StepKey& key, StepHistory history, Timestamp now, ScheduleMarks& marks) {
  const ScheduleDue due = read_schedule_settings(profiles, step, history, now);
  // Marks are collected even for steps whose due time is none.
  marks.note(due.mark, key);
  return due.due;
}

// The earliest due time of the copies to the targets; of equal times the first target's.
std::optional<Timestamp> copy_due(const Collection& collection, const Ledger& ledger, Timestamp now) {
  std::optional<Timestamp> earliest;
  for (const ProfileModel* target : collection.targets) {
    auto due = ledger_retry_time(ledger, collection.name(), target->name, now);
    // Targets without a retry time do not count; the result is none when no target has one.
    if (due && (!earliest || *due < *earliest)) earliest = due;
  }
  return earliest;
}

bool is_behind(const Ledger& ledger, const std::string& collection, const std::string& repository) {
  auto found = ledger.lag.find(CopyPair{collection, repository});
  return found != ledger.lag.end() && found->second.behind_since.has_value();
}

}  // namespace

std::expected<std::vector<DueRequest>, StateError> due_requests(const Configuration& configuration,
                                                                const Collection& collection, const Ledger& ledger,
                                                                Timestamp now, Ledger* saved) {
  const std::string& name = collection.name();
  ScheduleMarks marks;
  std::vector<DueRequest> requests;

  const StepKey backup_key = SnapshotStep{name};
  StepHistory backup = step_history(ledger, backup_key);
  // Only the backup history carries the newest snapshot time.
  if (auto latest = ledger.latest.find(name); latest != ledger.latest.end()) backup.newest_snapshot = latest->second;
  const std::array<const ProfileModel*, 1> backup_profiles{collection.profile};
  requests.push_back({request::Backup{},
                      scheduled_due(backup_profiles, ScheduledStep::Backup, backup_key, backup, now, marks)});
  // The copy's due time comes from the ledger's retry times, not from schedule settings.
  requests.push_back({request::Copy{name}, copy_due(collection, ledger, now)});

  std::vector<const ProfileModel*> repositories{collection.profile};
  repositories.insert(repositories.end(), collection.targets.begin(), collection.targets.end());
  for (const ProfileModel* repository : repositories) {
    const std::string& repo = repository->name;
    // A repository the ledger marks as missing gets neither prune nor check.
    if (ledger.missing.contains(repo)) continue;
    // A local repository with no known snapshots is skipped as well.
    if (repository->local_path && !repo_has_known_snapshots(collection, repo, ledger)) continue;
    const std::array<const ProfileModel*, 2> profiles{repository, collection.profile};
    // A copy target that is behind gets a check but no prune.
    if (!is_behind(ledger, name, repo)) {
      const StepKey key = PruneStep{repo};
      requests.push_back({request::Prune{{repo}}, scheduled_due(profiles, ScheduledStep::Prune, key,
                                                                 step_history(ledger, key), now, marks)});
    }
    const StepKey key = CheckStep{repo};
    requests.push_back({request::Check{{request::CheckEntry{repo, std::nullopt}}},
                        scheduled_due(profiles, ScheduledStep::Check, key, step_history(ledger, key), now, marks)});
  }

  // Without marks the change would change nothing: no transaction is taken for it.
  if (marks.dropped.empty() && marks.started.empty()) return requests;
  std::vector<LedgerChange> changes;
  for (const StepKey& key : marks.dropped) changes.push_back(StepUnscheduled{key});
  // Pushed even when only drops were collected, in which case its list of started steps is empty.
  changes.push_back(StepsScheduled{std::move(marks.started), now});
  // Without a store the marks are not written and `saved` is left untouched, yet the requests are
  // still returned.
  if (configuration.services->store) {
    auto applied = apply_ledger_change(*configuration.services->store, changes);
    if (!applied) return std::unexpected(applied.error());
    // Last: `saved` may be `ledger` itself.
    if (saved != nullptr) *saved = std::move(*applied);
  }
  return requests;
}

RunsNow runs_now(std::vector<DueRequest> due, Timestamp now) {
  RunsNow runs;
  for (DueRequest& entry : due) {
    // A request with no due time is neither run nor offered as the next one.
    if (!entry.due) continue;
    if (*entry.due <= now) {
      runs.now.push_back(std::move(entry.request));
    } else if (!runs.next || *entry.due < *runs.next->due) {
      runs.next = std::move(entry);
    }
  }
  return runs;
}

}  // namespace quarrytide
