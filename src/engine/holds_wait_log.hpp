// The wait display of a call that waits for a lock: what it waits for, written once per change as
// a log line when no live area shows it. The holds of a step, a queued run's claim of its turn and
// a web start that waits for a worker each keep one `ReportedWait` and report through it; several
// threads may report through one at once.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "engine/run_context.hpp"
#include "runs/events.hpp"

namespace quarrytide {

// The last waiting activity that a call reported.
struct ReportedWait {
  std::mutex mutex;
  std::optional<RunActivity> last;
};

// Reports a wait once per change, as a log event in the collection's context when the output is
// JSON lines or no virtual terminal (the live area shows it otherwise). A wait without holders
// never replaces one with holders. With `run`, a line its steps announced last is not repeated by
// another step. True when the activity was new.
bool log_holds_wait(ReportedWait& reported, std::string_view collection, const RunActivity& activity,
                    RunState* run = nullptr);

}  // namespace quarrytide
