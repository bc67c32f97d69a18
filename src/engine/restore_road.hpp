// The roads of restore and test-restore steps: which repository holds snapshots of the wanted
// sources (the one with the newest data first), falling back to the next repository when one
// fails, restoring one snapshot by its id, and recording a restore in place of the whole
// collection as its newest backup. Run on the step's thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_error.hpp"
#include "engine/run_context.hpp"
#include "profiles/collection.hpp"
#include "rustic/snapshot.hpp"
#include "state/request.hpp"

namespace quarrytide {

struct Configuration;

struct RestoreSource {
  Repository repository;
  std::vector<Snapshot> snapshots;  // never empty
};

// The repositories (`from`, else the primary then the targets) with the snapshots a restore of
// `paths` would use, newest data first; `unavailable` pushed for each target that cannot be
// listed. `Unreadable` when none can be listed.
[[nodiscard]] std::expected<std::vector<RestoreSource>, EngineError> find_restore_snapshots(
    const Configuration& configuration, const RunContext& context, const std::optional<std::string>& from,
    const std::vector<std::vector<std::string>>& paths, const RestoreOptions& options);

void run_restore_road(const Configuration& configuration, const RunContext& context, const RestoreOptions& options);
void run_test_restore_road(const Configuration& configuration, const RunContext& context,
                           const request::TestRestore& step);

}  // namespace quarrytide
