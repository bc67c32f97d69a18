// Whether a step's last failure counts against its collection now: a first failure of a run
// that the schedule started is tried again after its back-off, and until then (or while a run of
// the collection is active) it does not count. Pure: a view that holds such a failure back reads
// differently at its `grace_retry_time`.
#pragma once

#include <optional>
#include <span>

#include "base/clock.hpp"
#include "state/ledger.hpp"
#include "state/run_locks.hpp"

namespace quarrytide {

bool failure_counts_now(Timestamp now, std::span<const ActiveRun> active_runs, const LastStep& last);

// When a first failure of a run that the schedule started is tried again; none for any other
// failure (or none at all), whose retry does not hold its report back.
std::optional<Timestamp> grace_retry_time(const LastStep& last);

}  // namespace quarrytide
