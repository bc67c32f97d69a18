// What the ledger tells of a collection's backups in time: the newest backup, whether a
// repository is known to hold snapshots, and when a repository becomes overdue. The scheduler
// wakes up at the overdue times and the health evaluation reports them. Pure functions over the
// ledger the caller read and the collection's profiles; any thread may call them.
#pragma once

#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "profiles/collection.hpp"
#include "state/ledger.hpp"

namespace quarrytide {

struct BackupTimes {
  // The later of the backup step's `ok_started` and the primary's newest snapshot, whichever are
  // known: whether any backup is known at all.
  std::optional<Timestamp> newest;
  // The same, except that a profile that skips or deletes unchanged snapshots counts only its
  // `ok_started` (an unchanged backup leaves no newer snapshot): the reference of being overdue.
  std::optional<Timestamp> reference;
};

BackupTimes newest_backup_times(const Collection& collection, const Ledger& ledger);

// For the primary: a backup is known. For a copy target: a copy to it succeeded once, or its
// newest snapshot is known.
bool repo_has_known_snapshots(const Collection& collection, std::string_view repository, const Ledger& ledger);

// When the repository becomes overdue: the second occurrence of the collection's backup schedule
// after the reference (a week after it when the schedule is unset or unreadable). A copy target
// needs a measured lag, and counts from the time since which it is behind when it is. None
// without a reference, or when the time cannot be represented.
std::optional<Timestamp> repo_stale_at(const Collection& collection, std::string_view repository,
                                       const Ledger& ledger, std::optional<Timestamp> reference);

// The later of two times; either alone when the other is unknown.
std::optional<Timestamp> later_of(std::optional<Timestamp> left, std::optional<Timestamp> right);

}  // namespace quarrytide
