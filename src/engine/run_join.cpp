#include "engine/run_join.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/process_signal.hpp"
#include "engine/run_registry.hpp"
#include "runs/events.hpp"
#include "state/lock_files.hpp"
#include "state/lock_wait.hpp"
#include "state/run_rows.hpp"
#include "state/state_error.hpp"

namespace quarrytide {

namespace {

bool is_unfinished(RunStatus status) { return status == RunStatus::Queued || status == RunStatus::Running; }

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
      .by = {LockHolder{.trigger = other.trigger, .pid = other.pid, .locks = {other.label}, .status = other.status}}};
}

}  // namespace

RunResult join_run(const StateStore& store, const RunRecord& other, RunRegistry* registry, ProcessSignal& signal,
                   std::stop_token stop) {
  const std::string lock = run_lock_resource(other.collection, other.id);
  std::unique_ptr<sys::FileWatch> watcher;
  // At most one waits at a time; it ends with the join.
  std::optional<LockWait> waiter;
  std::optional<RunActivity> shown;
  std::optional<std::string> failure;

  for (;;) {
    const auto seen = signal.changes();
    HeldLocks held;
    auto taken = try_lock_resources(store.folder, {LockRequest{.name = lock, .mode = sys::LockMode::Exclusive, .label = lock}}, held);
    if (!taken) {
      failure = taken.error().message();
      break;
    }
    // Taken: the other process has let go; dropping `held` releases the lock again at once.
    if (std::holds_alternative<AllTaken>(*taken)) break;

    if (!watcher) watcher = watch_state_file(store.folder / state_file_name);
    if (auto current = read_run_record(store, other.collection, other.id); current && is_unfinished(current->status)) {
      auto wait = join_wait(lock, *current);
      if (wait != shown && registry) {
        set_waiting_activity(*registry, other.collection, other.id, wait);
      }
      shown = std::move(wait);
    }
    if (signal.interrupted() || stop.stop_requested()) {
      failure = to_long_text(StateError{StateError::Stopped{StopReason::Interrupted}});
      break;
    }
    if (!waiter || !waiter->waiting()) {
      auto wait = LockWait::start(store.folder, lock, sys::LockMode::Exclusive, stop);
      if (!wait) {
        const auto* io = wait.error().get<StateError::Io>();
        failure = io != nullptr ? io->code.message() : to_long_text(wait.error());
        break;
      }
      waiter = std::move(*wait);
    }
    signal.wait_for_change(seen, std::chrono::steady_clock::now() + std::chrono::seconds(1), stop);
  }

  waiter.reset();
  watcher.reset();
  if (shown && registry) set_waiting_activity(*registry, other.collection, other.id, std::nullopt);
  if (failure) return run_result::Error{std::move(*failure)};
  auto finished = read_run_record(store, other.collection, other.id);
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
