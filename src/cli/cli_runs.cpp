#include "cli/cli_runs.hpp"

#include <chrono>
#include <thread>

#include "base/process_signal.hpp"
#include "engine/run_entry.hpp"
#include "engine/run_registry.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "profiles/selection_error.hpp"
#include "runs/events.hpp"
#include "state/lock_files.hpp"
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

CliRunSequence::CliRunSequence(std::vector<PreparedEntry> entries, StateStore store, CliRunServices services,
                               ProcessSignal& signal)
    : entries_(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end())),
      inflight_(services.inflight ? services.inflight : std::make_shared<InflightSet>()),
      store_(std::move(store)),
      services_(std::move(services)),
      signal_(signal) {}

std::optional<RunResult> CliRunSequence::next() {
  while (pending_.empty() && !entries_.empty()) {
    PreparedEntry entry = std::move(entries_.front());
    entries_.pop_front();
    run_entry(std::move(entry));
  }
  if (pending_.empty()) return std::nullopt;
  RunResult result = std::move(pending_.front());
  pending_.pop_front();
  return result;
}

std::optional<RunKey> entry_run_key(const PreparedEntry& entry) {
  if (const auto* own = std::get_if<PreparedEntry::Own>(&entry.value)) {
    return RunKey{own->guard.record.collection, own->guard.record.id};
  }
  if (const auto* other = std::get_if<PreparedEntry::Join>(&entry.value)) {
    return RunKey{other->record.collection, other->record.id};
  }
  return std::nullopt;
}

void CliRunSequence::run_entry(PreparedEntry entry) {
  const std::optional<RunKey> key = entry_run_key(entry);
  if (auto* failed = std::get_if<PreparedEntry::Failed>(&entry.value)) {
    pending_.push_back(run_result::Error{std::move(failed->error)});
  } else if (auto* own = std::get_if<PreparedEntry::Own>(&entry.value)) {
    execute_own(std::move(own->guard));
  } else {
    pending_.push_back(join(std::get<PreparedEntry::Join>(entry.value).record));
  }
  if (services_.refresh_board) services_.refresh_board(key);
}

void CliRunSequence::execute_own(RunGuard guard) {
  std::optional<Collection> collection;
  if (services_.configuration != nullptr) collection = find_collection(*services_.configuration, guard.record.collection);
  if (!collection) {
    std::string text = services_.configuration != nullptr
                           ? to_text(no_collection_error(*services_.configuration, guard.record.collection))
                           : guard.record.collection;
    drop_run_guard(std::move(guard));
    pending_.push_back(run_result::Error{std::move(text)});
    return;
  }
  RequestResults results = execute_request(*services_.configuration, *collection, std::move(guard), *inflight_,
                                           services_.execute_step);
  if (!results.record_kept) lost_record_ = true;
  for (auto& result : results.results) pending_.push_back(std::move(result));
}

RunResult CliRunSequence::join(const RunRecord& other) {
  const std::string lock = run_lock_resource(other.collection, other.id);
  std::unique_ptr<sys::FileWatch> watcher;
  // Shared with the waiter thread while it waits; at most one waits at a time.
  std::shared_ptr<int> waiter;
  std::optional<RunActivity> shown;
  std::optional<std::string> failure;

  for (;;) {
    const auto seen = signal_.changes();
    HeldLocks held;
    auto taken = try_lock_resources(store_.folder, {LockRequest{.name = lock, .mode = sys::LockMode::Exclusive, .label = lock}}, held);
    if (!taken) {
      failure = taken.error().message();
      break;
    }
    // Taken: the other process has let go; dropping `held` releases the lock again at once.
    if (std::holds_alternative<AllTaken>(*taken)) break;

    if (!watcher) watcher = watch_state_file(store_.folder / state_file_name);
    if (auto current = read_run_record(store_, other.collection, other.id); current && is_unfinished(current->status)) {
      auto wait = join_wait(lock, *current);
      if (wait != shown && services_.registry) {
        set_waiting_activity(*services_.registry, other.collection, other.id, wait);
      }
      shown = std::move(wait);
    }
    if (signal_.interrupted()) {
      failure = to_long_text(StateError{StateError::Stopped{StopReason::Interrupted}});
      break;
    }
    if (!waiter || waiter.use_count() == 1) {
      auto file = open_resource_lock_file(store_.folder, lock);
      if (!file) {
        failure = file.error().message();
        break;
      }
      waiter = std::make_shared<int>(0);
      try {
        std::thread([file = std::move(*file), token = waiter]() mutable { lock_file_waiter(std::move(file), sys::LockMode::Exclusive); })
            .detach();
      } catch (const std::system_error& error) {
        failure = error.code().message();
        break;
      }
    }
    signal_.wait_for_change(seen, std::chrono::steady_clock::now() + std::chrono::seconds(1));
  }

  watcher.reset();
  if (shown && services_.registry) set_waiting_activity(*services_.registry, other.collection, other.id, std::nullopt);
  if (failure) return run_result::Error{std::move(*failure)};
  auto finished = read_run_record(store_, other.collection, other.id);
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

CliRunSequence run_cli_requests(std::vector<PreparedEntry> entries, StateStore store, CliRunServices services,
                                ProcessSignal& signal) {
  return CliRunSequence(std::move(entries), std::move(store), std::move(services), signal);
}

}  // namespace quarrytide
