// The re-create step: a lost repository of a collection brought back. A copy target is copied
// again from a named repository or created empty from the primary; the primary gets the
// snapshots of the copy target with the newest ones (or of the one named), and only a
// collection without any copy target gets an empty primary from `init`. A local repository
// whose disk is away (an unmounted mount point, a missing volume folder) is never re-created.
#pragma once

#include <optional>

#include "engine/run_context.hpp"
#include "engine/step_kind.hpp"
#include "profiles/collection.hpp"

namespace quarrytide {

struct Configuration;

// Re-creates the primary from `from` or the best copy target; pushes one result.
void run_recreate_step(const Configuration& configuration, const RunContext& context,
                       const std::optional<Repository>& from);

// The step's road: a repository that can be listed needs nothing (`listable` when asked); in a
// dry run one that cannot gives `would-recreate`; else it is re-created.
void run_recreate_road(const Configuration& configuration, const RunContext& context,
                       const step_kind::Recreate& step);

}  // namespace quarrytide
