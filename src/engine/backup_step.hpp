// The snapshot step: backs a collection up into its primary. Before rustic runs it decides
// whether a scheduled backup may go ahead (a source that emptied since its last snapshot holds
// the backup back), whether the primary must be created and how (only when its listing says it
// does not exist, never on an away disk), and whether the run is a dry run; afterwards it reads
// back what rustic made, ties each new snapshot to its source, reports the items rustic could
// not read, and marks the copies to every target as owed. Runs on its step's thread.
#pragma once

#include <expected>
#include <vector>

#include "engine/engine_error.hpp"
#include "engine/run_context.hpp"
#include "rustic/snapshot.hpp"

namespace quarrytide {

struct Configuration;

void run_backup_step(const Configuration& configuration, const RunContext& context);

// Ties the backup's new snapshots to the sources (learning the paths of hooked sources), then
// checks that the primary lists each of them.
[[nodiscard]] std::expected<void, EngineError> record_backup_sources(const Configuration& configuration,
                                                                     const RunContext& context,
                                                                     const std::vector<Snapshot>& snapshots);

}  // namespace quarrytide
