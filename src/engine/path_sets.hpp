// Snapshots by path set: rustic groups nothing by source, so the engine tells the snapshots of
// one source from another's by the path key of their paths. These lookups over one repository's
// listing serve the backup step (its guard and its shrink warnings), the forget step (its shrink
// holds), the restore planning and the metrics. Pure functions over copies; a source's snapshot
// paths are read through its shared recorded path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "profiles/profile_model.hpp"
#include "rustic/snapshot.hpp"

namespace quarrytide {

// For each path key in order, the newest snapshot of that key (at or before `limit` when one is
// given); of equal times the later in the listing.
std::vector<std::optional<Snapshot>> newest_snapshots_by_paths(std::span<const Snapshot> listing,
                                                               std::span<const std::string> keys,
                                                               std::optional<Timestamp> limit);

// A path set whose newest snapshot shrank under a hundredth of older ones of at least 1 MiB:
// those older ones are held.
struct ShrinkHold {
  std::string key;
  Snapshot newest;
  std::vector<Snapshot> held;  // in listing order
};

// The shrink holds of the listing, in ascending key order.
std::vector<ShrinkHold> shrunk_path_sets(std::span<const Snapshot> listing);

struct SummaryTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t added = 0;
  double duration = 0;  // seconds
};

// The sums over the newest snapshot of each path set (the first of equal times) that carries a
// summary; none when none does.
std::optional<SummaryTotals> newest_summary_totals(std::span<const Snapshot> listing);

// The sources, in order, of which the listing holds a snapshot of the source's host and paths.
std::vector<const BackupSource*> sources_with_host_snapshots(std::span<const BackupSource> sources,
                                                             std::span<const Snapshot> listing);

// The snapshot paths of each source, in order, that one of the texts names: a text is a list of
// paths joined with ",", and it names a source when one of its paths is one of the source's.
std::vector<std::string> held_back_paths(std::span<const BackupSource* const> sources,
                                         std::span<const std::string> texts);

}  // namespace quarrytide
