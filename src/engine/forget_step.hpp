// The forget step: a repository's forget policy applied with rustic's `forget`, keeping with
// `--keep-id` the snapshots that a copy target of this run still lacks (on the primary) and the
// older snapshots of a path set that shrank to almost nothing (everywhere). A repository without
// a keep rule is not forgotten at all (`keeps-everything`): with `--keep-id` alone rustic would
// remove every other snapshot. Runs on its step's thread.
#pragma once

#include <string>
#include <vector>

#include "engine/run_context.hpp"
#include "profiles/collection.hpp"
#include "rustic/snapshot.hpp"

namespace quarrytide {

struct Configuration;

// The primary's snapshots that a target copied to in this run still lacks: those lacking under
// the watermarks of the run's copy steps merged (a path key counts when every map has it, at the
// earliest time). Nothing when no copy step stored watermarks.
std::vector<Snapshot> held_for_copies(RunState& state, const std::vector<Snapshot>& primary_listing);

// One "--filter-paths-exact=<list>" per source path list, "forget --json", one "--keep-id" per id.
std::vector<std::string> forget_arguments(const std::vector<std::string>& path_filters,
                                          const std::vector<std::string>& keep_ids);

// The forget step to its end: `forgot`, `would-forget`, `keeps-everything` or the step's error.
void run_forget_step(const Configuration& configuration, const RunContext& context, const Repository& repository,
                     const std::vector<Snapshot>& held);

// The forget of the primary: lists it (a failure pushes `unavailable`), holds what the run's
// copies still lack, and forgets.
void run_primary_forget(const Configuration& configuration, const RunContext& context);

}  // namespace quarrytide
