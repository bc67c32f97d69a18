// Which of a collection's primary snapshots a copy target already holds, and how far the target
// is behind. A target holds a primary snapshot when it has a snapshot of the same path set that
// is at least as new, or when the target's own forget removed copies of it and of every primary
// snapshot of the path set between the target's newest one and it (the ledger's `dropped`).
// Pure computation over two listings, apart from one ledger read and the lag's ledger writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_context.hpp"
#include "profiles/collection.hpp"
#include "rustic/snapshot.hpp"

namespace quarrytide {

struct Configuration;

// A snapshot's path key: its paths sorted by bytes, repeats dropped, joined with ",". Snapshots
// with equal keys belong to one path set.
std::string snapshot_path_key(const Snapshot& snapshot);

// A snapshot's copy key: its `original` when present, else its id. A primary snapshot and its
// copies share it.
std::string copy_key(const Snapshot& snapshot);

// The target's watermarks (`CopyWatermarks`, by path key): per path set of the target, the time
// of its newest snapshot there, moved on past the following primary snapshots that the target's
// forget dropped (the ledger's `dropped` of (collection, target); an unreadable ledger counts as
// empty). A path set the target lacks gets no entry. Writes nothing.
CopyWatermarks plan_copy_sources(const Configuration& configuration, std::string_view collection,
                                 std::string_view target, const std::vector<Snapshot>& primary,
                                 const std::vector<Snapshot>& target_listing);

// The primary snapshots that the target lacks, in the primary listing's order: those whose path
// set has no watermark or is newer than it.
std::vector<const Snapshot*> lacking_snapshots(const std::vector<Snapshot>& primary, const CopyWatermarks& watermarks);

// Records the target's lag in the ledger: with watermarks, listed and behind since the oldest
// lacking snapshot, and `latest` of the target at the latest watermark (when there is one);
// without (the target could not be listed or the step failed), not listed and behind since the
// newest primary snapshot unless the stored lag already says since when. A failed write is
// logged (`state-not-kept`) in the collection's context.
void match_listed_snapshots(const Configuration& configuration, const RunContext& context, std::string_view target,
                            const std::vector<Snapshot>& primary, const std::optional<CopyWatermarks>& watermarks);

}  // namespace quarrytide
