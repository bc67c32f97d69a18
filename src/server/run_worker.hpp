// The body of the thread of each run the server starts: it keeps the computer awake while the run
// executes, logs the outcome, tells the open pages of a failed web run, sends the collection's
// notification of a changed level, queues again a web run that the server's stop interrupted, and
// at its end counts the run as no longer running, marks its collection changed, wakes the wait
// loop for another scheduler pass and, when it was the last run, gives free memory back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_entry.hpp"
#include "runs/run_result.hpp"
#include "runs/run_vocabulary.hpp"
#include "server/server_context.hpp"
#include "state/run_store.hpp"

namespace quarrytide {

// A registered run handed to its worker; `running_runs` already counts it.
struct RunJob {
  std::shared_ptr<RunGuard> guard;  // ended by the worker
  std::string collection;
  std::int64_t id = 0;
  Trigger trigger = Trigger::Schedule;
};

// Runs the job on the calling thread with the configuration current when it begins; a collection
// that a reload removed meanwhile runs nothing and its queued run is discarded. The run's results
// (none for such a collection).
RequestResults run_worker(ServerContext& server, RunJob job);

// The run's first result that makes it a failure: a joined run that failed, a step that failed
// or a primary that was unavailable (neither stopped), an unusable copy target, no listed target,
// a missing repository skipped, an error.
std::optional<RunResult> first_failure(const std::vector<RunResult>& results);

}  // namespace quarrytide
