// Read-only queries over the unfinished runs of every process that shares the state folder: a
// run's first running step, and the live runs (their run lock held by a living process) whose
// running step waits for a hold or uses it. The waits for busy holds read these after every
// wake, so the stored texts are parsed only when they changed.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "state/run_record.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

// The first running step of the record; none when no step runs.
const StepRecord* running_step(const RunRecord& record);

// The unfinished runs, of every process, that have a running step and whose run lock a live
// process holds, in the order of the unfinished table, shared with the store's cache: a text
// unchanged since the last reading is not parsed again. A run whose text does not read is left
// out, and a store that cannot be read gives none.
std::vector<std::shared_ptr<const RunRecord>> live_running_runs(const StateStore& store);

// Whether the running step of a run of `live_running_runs` waits for the hold `label`, or uses it.
bool running_step_waits_for(const RunRecord& run, std::string_view label);
bool running_step_uses(const RunRecord& run, std::string_view label);

// The live running runs whose running step waits for `label` (or uses it), in the order of the
// unfinished table.
std::vector<RunRecord> runs_waiting_for(const StateStore& store, std::string_view label);
std::vector<RunRecord> runs_using(const StateStore& store, std::string_view label);

}  // namespace quarrytide
