/*
 * Decides whether a step's failures count against its collection now. Only a first failure of a
 * run the schedule started gets a grace period, which lasts until its retry time and while no run
 * is active.
 */
#include "schedule/failure_backoff.hpp"

namespace quarrytide {

std::optional<Timestamp> grace_retry_time(const LastStep& last) {
  if (last.failures != 1 || !last.last_attempt || !last.by || !last.by->scheduled) return std::nullopt;
  return add_seconds(*last.last_attempt, retry_delay_seconds(last.failures));
}

bool failure_counts_now(Timestamp now, std::span<const ActiveRun> active_runs, const LastStep& last) {
  if (last.failures == 0) return false;
  if (!last.last_attempt) return true;
  const auto retry = add_seconds(*last.last_attempt, retry_delay_seconds(last.failures));
  // With no computable retry time the failure counts at once rather than being held back
  // indefinitely.
  if (!retry) return true;
  const bool grace = last.failures == 1 && last.by && last.by->scheduled;
  if (!grace) return true;
  if (!active_runs.empty()) return false;
  return now >= *retry;
}

}  // namespace quarrytide
