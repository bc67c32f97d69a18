// Joining a run that another process holds: an equal request of this process does not run a
// second time but waits for the other run's run lock, showing the wait as a waiting run of the
// registry, and then reports the other run's results as if it had run them. The wait is on the
// calling thread; its lock waiter ends with it.
#pragma once

#include <stop_token>

#include "runs/run_result.hpp"
#include "state/run_record.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

class ProcessSignal;
class RunRegistry;

// Waits until the run lock of `other` is free, then emits the other run's results and steps'
// results as result events and returns `Joined` with the level of its final status. A run let go
// unfinished (or whose record is gone) is `Dequeued`; `stop` (the process's) requested while
// waiting, or a lock file that cannot be used, is `Error`. With `registry`, the wait is shown
// there while it lasts.
RunResult join_run(const StateStore& store, const RunRecord& other, RunRegistry* registry, ProcessSignal& signal,
                   std::stop_token stop = {});

}  // namespace quarrytide
