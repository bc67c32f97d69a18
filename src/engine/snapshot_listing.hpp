// The snapshot listing of a repository: the snapshots that one repository holds of one
// collection's sources, source by source. A listing that runs rustic also refreshes what the
// program remembers of the repository: its stored inventory, its newest snapshot time in the
// ledger, and the run's kept listings, so that one run lists a repository once until a write
// forgets it. Any thread may list; the kept listings' mutex is never held while rustic runs.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_context.hpp"
#include "profiles/collection.hpp"
#include "profiles/profile_model.hpp"
#include "rustic/cli.hpp"
#include "rustic/snapshot.hpp"

namespace quarrytide {

struct Configuration;

// The repository's snapshots of the context's collection: its kept listing when the run has one
// (nothing runs and nothing is stored), else `snapshots --json --group-by <collection's value>`
// with one `--filter-paths-exact` per path list of the sources (each source's snapshot paths,
// then each second form not among them, in their own order), the best group per source appended
// in source order. A listing that ran is stored in the inventory (also when
// empty), a non-empty one sets the repository's `latest`, and it becomes the kept listing.
// Store failures are logged, never returned; the error is rustic's.
[[nodiscard]] std::expected<std::vector<Snapshot>, RunnerError> list_repo_snapshots(const Configuration& configuration,
                                                                                   const RunContext& context,
                                                                                   const Repository& repository);

// Runs one rustic command for the repository's profile and reads its grouped JSON, skipping
// warning lines before it; output without a readable listing is `Unreadable`.
[[nodiscard]] std::expected<std::vector<SnapshotGroup>, RunnerError> collect_snapshot_groups(
    const Configuration& configuration, CallSink& sink, const Repository& repository, std::vector<std::string> args);

// A source's recorded snapshot paths when recorded, else the paths the profile gives it as
// rustic records them (`snapshot_paths`).
std::vector<std::string> source_snapshot_path(const BackupSource& source);
// The recorded snapshot paths when recorded, else the profile's paths as written, without
// consulting the disk (`lexical_paths`).
std::vector<std::string> clone_current_path_list(const BackupSource& source);
// Records the paths under which the source's snapshots appear, for every holder of the source.
void set_source_snapshot_path(const BackupSource& source, std::vector<std::string> paths);

// Whether the group's host fits the source (no host in the group key, or the source's host), and
// copies of its snapshots whose path key is either of the two keys, in the group's order.
struct SourceSnapshots {
  bool host_fits = false;
  std::vector<Snapshot> snapshots;
};
SourceSnapshots source_snapshots_in_group(const BackupSource& source, std::string_view first_key,
                                          std::string_view second_key, const SnapshotGroup& group);

}  // namespace quarrytide
