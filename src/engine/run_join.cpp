/*
 * Lets this process wait out a run that another process holds and take over its outcome.
 * `join_run` waits on that run's exclusive run lock and updates the registry only when the shown
 * holder changes. Once it gets the lock, it drops it, reads the stored record again and replays
 * its results as events, run-level results before each step's.
 */
#include "engine/run_join.hpp"

#include <optional>
#include <string>

#include "engine/run_registry.hpp"
#include "runs/events.hpp"
#include "state/lock_files.hpp"
#include "state/lock_wait.hpp"
#include "state/run_rows.hpp"
#include "state/state_error.hpp"

namespace quarrytide {

namespace {

bool is_unfinished(RunStatus status) { return status == RunStatus::Queued || status == RunStatus::Running; }

// Succeeded-with-warnings, cancelled and interrupted become a warning, and failed becomes a
// failure. Any other status is a success.
ResultLevel joined_level(RunStatus status) {
  switch (status) {
    case RunStatus::SucceededWithWarnings:
    case RunStatus::Cancelled:
    case RunStatus::Interrupted:
      return ResultLevel::Warning;
    case RunStatus::Failed:
      return ResultLevel::Failure;
    default:
      return ResultLevel::Success;
  }
}

// What a join waits for, in the form the views of waiting runs show.
RunActivity join_wait(const std::string& lock, const RunRecord& other) {
  return run_activity::WaitingFor{
      .lock = lock,
      .by = {LockHolder{.trigger = other.trigger,
                        .pid = other.pid,
                        .locks = {other.label},
                        .status = other.status,
                        .collection = other.collection,
                        .kind = other.kind}}};
}

}  // namespace

RunResult join_run(const StateStore& store, const RunRecord& other, RunRegistry* registry, ProcessSignal& signal,
                   std::stop_token stop) {
  const std::string lock = run_lock_resource(other.collection, other.id);
  std::optional<RunActivity> shown;
  // Taken once the other process has let go; the lock is released again at once.
  auto taken = wait_for_locks({
      .folder = store.folder,
      .requests = {LockRequest{.name = lock, .mode = sys::LockMode::Exclusive, .label = lock}},
      .state_file = store.folder / state_file_name,
      .show = [&](const LockBusy&) {
        auto current = read_run_record(store, other.collection, other.id);
        // With the record gone or finished, nothing new is shown; the lock is about to come free.
        if (!current || !is_unfinished(current->status)) return;
        auto wait = join_wait(lock, *current);
        // Repeated busy callbacks with the same holder do not touch the registry.
        if (wait != shown && registry) set_waiting_activity(*registry, other.collection, other.id, wait);
        shown = std::move(wait);
      },
      .stop = std::move(stop),
      .signal = &signal,
  });
  if (taken) taken->locks.clear();
  // The registry entry is cleared only if a wait was ever shown.
  if (shown && registry) set_waiting_activity(*registry, other.collection, other.id, std::nullopt);
  if (!taken) {
    // A lock I/O error is reported by its system message alone.
    const auto* io = taken.error().get<StateError::Io>();
    return run_result::Error{io != nullptr ? io->code.message() : to_long_text(taken.error())};
  }
  auto finished = read_run_record(store, other.collection, other.id);
  // The holder let go while the record is still queued or running, or the record vanished: either
  // way the run was not completed and nothing is replayed.
  if (!finished || is_unfinished(finished->status)) {
    return run_result::Dequeued{to_text(StateError{StateError::Dequeued{}})};
  }
  emit_result_events(finished->results, finished->collection);
  for (const auto& step : finished->steps) emit_result_events(step.results, finished->collection);
  return run_result::Joined{.label = finished->label,
                            .trigger = finished->trigger,
                            .pid = finished->pid,
                            .level = joined_level(finished->status)};
}

}  // namespace quarrytide
