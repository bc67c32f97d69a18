// The due time of one scheduled step (a backup, prune or check) from its schedule setting and
// what the state store's ledger remembers of the step, with the back-off after failures. Pure:
// the caller reads the ledger into a `StepHistory` and records the returned `ScheduleMark` in the
// ledger change it is collecting. Any thread may call it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "base/clock.hpp"
#include "base/settings.hpp"
#include "profiles/profile_model.hpp"

namespace quarrytide {

// The steps that run on a schedule; other steps are never due on their own.
enum class ScheduledStep : std::uint8_t { Backup, Prune, Check };

// What the ledger holds for one step: its `LastStep` (the empty entry when there is none), the
// ledger's `latest` of the collection for a backup, and the ledger's `scheduled` of its key.
struct StepHistory {
  std::optional<Timestamp> last_ok;
  std::optional<Timestamp> last_attempt;
  std::optional<Timestamp> ok_started;
  std::uint32_t failures = 0;
  bool cancelled = false;
  std::optional<Timestamp> newest_snapshot;
  std::optional<Timestamp> scheduled_since;
};

// How the step's key in the ledger's `scheduled` changes.
enum class ScheduleMark : std::uint8_t {
  Keep,
  Start,  // the schedule is counted from now on: `StepsScheduled` with the current instant
  Drop,   // the step has no schedule any more: `StepUnscheduled`
};

struct ScheduleDue {
  std::optional<Timestamp> due;  // none: the step is not due at any time
  ScheduleMark mark = ScheduleMark::Keep;
};

// The schedule setting of a step: `QUARRYTIDE_BACKUP_CRON`, `QUARRYTIDE_PRUNE_CRON` or
// `QUARRYTIDE_CHECK_CRON`.
const Setting& schedule_setting(ScheduledStep step);

// The wait after `failures` failed ends in a row: 5 minutes doubled for each failure after the
// first, at most 6 hours, for any count.
std::chrono::seconds failure_backoff(std::uint32_t failures);

// The due time of a step. `profiles` are the step's: for a backup the collection's backup
// profile; for a prune or a check the repository's profile, then the backup profile. A prune is
// scheduled only when the repository's profile has a keep rule. A schedule that does not parse
// leaves the step without a due time and the ledger as it is.
[[nodiscard]] ScheduleDue read_schedule_settings(std::span<const ProfileModel* const> profiles, ScheduledStep step,
                                                 const StepHistory& history, Timestamp now);

}  // namespace quarrytide
