// Which schedule applies to a scheduled step of a collection, when it next falls due and what is
// wrong with it: what the health views, the status document and the listing show beside each
// repository. A view built from a schedule reads differently at its `next` occurrence.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/clock.hpp"
#include "profiles/profile_model.hpp"
#include "schedule/schedule_due.hpp"

namespace quarrytide {

struct StepSchedule {
  std::optional<Timestamp> next;     // none when the schedule has no next time or cannot be read
  std::string text;                  // the setting as written
  std::optional<std::string> error;  // why the text is no schedule, with its causes
  friend bool operator==(const StepSchedule&, const StepSchedule&) = default;
};

// The schedule of a step: `QUARRYTIDE_BACKUP_CRON`, `QUARRYTIDE_PRUNE_CRON` (only when the
// first profile has a keep rule) or `QUARRYTIDE_CHECK_CRON`, read from `profiles` in order (the
// repository's profile, then the backup profile, as the scheduler reads them). None when the
// setting is unset.
std::optional<StepSchedule> read_collection_schedules(ScheduledStep step,
                                                      std::span<const ProfileModel* const> profiles, Timestamp now);

}  // namespace quarrytide
