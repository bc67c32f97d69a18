/*
 * Computes a scheduled step's due time from its cron setting and its ledger history. Failures give
 * a back-off retry time; otherwise the due time is the next cron time after a reference instant. A
 * step that has a schedule but no reference counts from its recorded start, or else from now,
 * marking that start for the caller to store.
 */
#include "schedule/schedule_due.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/cron.hpp"
#include "base/settings.hpp"
#include "schedule/backup_times.hpp"

namespace quarrytide {

namespace {

constexpr std::chrono::seconds first_backoff{300};
constexpr std::chrono::seconds longest_backoff{6 * 3600};

// The instant from which a step without failures counts its schedule.
std::optional<Timestamp> reference_instant(ScheduledStep step, const StepHistory& history) {
  // A cancelled attempt restarts the count from that attempt, not from the last success.
  if (history.cancelled && history.last_attempt) return history.last_attempt;
  // A backup counts from the later of the newest snapshot and the last successful run's start.
  if (step == ScheduledStep::Backup) return later_of(history.newest_snapshot, history.ok_started);
  return history.last_ok;
}

std::optional<Timestamp> retry_time(const StepHistory& history) {
  if (!history.last_attempt) return std::nullopt;
  const std::int64_t wait = failure_backoff(history.failures).count();
  // No due time when adding the wait would overflow the seconds.
  if (history.last_attempt->seconds > std::numeric_limits<std::int64_t>::max() - wait) return std::nullopt;
  return Timestamp{history.last_attempt->seconds + wait, history.last_attempt->nanoseconds};
}

}  // namespace

const Setting& schedule_setting(ScheduledStep step) {
  switch (step) {
    case ScheduledStep::Backup:
      return setting::BACKUP_CRON;
    case ScheduledStep::Prune:
      return setting::PRUNE_CRON;
    case ScheduledStep::Check:
      break;
  }
  return setting::CHECK_CRON;
}

std::chrono::seconds failure_backoff(std::uint32_t failures) {
  if (failures == 0) return std::chrono::seconds{0};
  // 300 × 2^7 already exceeds the cap, so larger counts never shift further.
  if (failures > 7) return longest_backoff;
  // For example, 3 failures wait 300 × 4 = 1200 seconds, and 7 wait 300 × 64 = 19200, still under
  // the 21600 cap.
  return std::min(first_backoff * (1 << (failures - 1)), longest_backoff);
}

ScheduleDue read_schedule_settings(std::span<const ProfileModel* const> profiles, ScheduledStep step,
                                   const StepHistory& history, Timestamp now) {
  // Dropping is asked for only when the ledger holds a start to drop.
  const ScheduleMark no_schedule = history.scheduled_since ? ScheduleMark::Drop : ScheduleMark::Keep;
  if (step == ScheduledStep::Prune && (profiles.empty() || !profiles.front()->has_keep_rule)) {
    return {.due = std::nullopt, .mark = no_schedule};
  }
  const auto environments = profile_environments(profiles);
  const auto schedule = read_cron_setting(schedule_setting(step), environments);
  // An unparsable setting returns the defaults: no due time, mark Keep.
  if (!schedule) return {};
  if (!*schedule) return {.due = std::nullopt, .mark = no_schedule};

  if (history.failures > 0) return {.due = retry_time(history)};
  if (const auto reference = reference_instant(step, history)) return {.due = next_cron_time(**schedule, *reference)};
  // A backup with no snapshot and no success yet is due at once.
  if (step == ScheduledStep::Backup) return {.due = now};
  if (history.scheduled_since) return {.due = next_cron_time(**schedule, *history.scheduled_since)};
  // A prune or check never seen with a schedule counts from now, and the caller records now as its
  // start.
  return {.due = next_cron_time(**schedule, now), .mark = ScheduleMark::Start};
}

}  // namespace quarrytide
