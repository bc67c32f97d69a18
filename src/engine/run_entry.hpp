// The entry of every run into the engine: `enqueue_request` turns a request into a run guard (a
// queued run stored at once, or a reserved run for schedules and dry runs) and recognises a
// request that already waits in the queue; `execute_request` narrows prune and check requests
// to the repositories no other run of the same `InflightSet` took, claims the run and runs it;
// `claim_run` keeps two runs of one run word of a collection apart, in this process and in
// others, and starts queued runs of one run word in id order. A queued run waits without
// spinning: on lock waiter threads and the process signal, looking again at least once a second.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/run_driver.hpp"
#include "profiles/collection.hpp"
#include "runs/events.hpp"
#include "runs/run_result.hpp"
#include "state/lock_files.hpp"
#include "state/run_locks.hpp"
#include "state/run_record.hpp"
#include "state/run_store.hpp"
#include "state/state_error.hpp"

namespace quarrytide {

struct Configuration;

// An equal request is already queued or running: the record of that run.
struct AlreadyQueued {
  RunRecord record;
};

using Enqueued = std::variant<RunGuard, AlreadyQueued>;

// A scheduled run, or any run of a dry-run store, is only reserved. Otherwise the request (its
// check readings decided when they can be) is registered as a queued run, unless it is a backup,
// copy, prune or check equal to that of a queued or running run that a live process holds:
// that run is returned instead, so that a second click or command joins the first one.
[[nodiscard]] std::expected<Enqueued, StateError> enqueue_request(const Configuration& configuration,
                                                                  const StateStore& store,
                                                                  const Collection& collection, Request request,
                                                                  Trigger trigger);

// What holds a queued run back (`run_lock_held`), as the activity it shows: waiting for the
// label's holders.
RunActivity wait_activity(const std::pair<std::string, std::vector<Blocker>>& held);

// What `execute_request` returns: the collection's name and the run's results in order, the
// claim's first.
struct RequestResults {
  std::string collection;
  std::vector<RunResult> results;
  std::optional<RunStatus> status;  // the run's, when its steps ran
  bool record_kept = true;          // false when the run's final record could not be saved
};

// Claims the run and runs its steps on the calling thread until it ends; consumes the guard.
// Every failure is a result.
RequestResults execute_request(const Configuration& configuration, const Collection& collection, RunGuard guard,
                               InflightSet& inflight, const StepExecutor& execute = execute_step);

// The run's kind locks when it may start; none otherwise, with the reason pushed onto
// `results`. Without `queued` (a reserved run) a single attempt: a busy lock gives
// `running-already`. With the guard of a run stored as queued, it waits for the nearest earlier
// live queued run of its run word and then for its kind locks, showing the wait in the
// configuration's run registry; it fails with `dequeued` when the stored run was removed, or
// `error` when the process was interrupted or a lock file cannot be used.
[[nodiscard]] std::optional<RunClaim> claim_run(const Configuration& configuration, const StateStore& store,
                                                const Collection& collection, const Request& request,
                                                std::vector<RunResult>& results, const RunGuard* queued);

}  // namespace quarrytide
