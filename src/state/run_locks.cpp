/*
 * Builds a request's kind key and its request-lock names, and uses the lock files to tell whether
 * a run's own lock ("run:<collection>:<id>") is held by a live process. A new run gets a guard
 * with its first record and, when it is free, its run lock, whose file is removed when closed. A
 * queued run waits only for earlier queued runs with the same kind key whose run lock is held.
 * `run_lock_held` collects the live runs in a request's way and merges those with the same
 * process, trigger, status and kind into one `Blocker`.
 */
#include "state/run_locks.hpp"

#include <algorithm>

#include "state/lock_files.hpp"
#include "state/run_text.hpp"
#include "state/state_log.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace {

// Visitor over every request alternative that gives its kind key; for example a prune of {"a"}
// gives "prune:a", while a prune of {"a","b"} or of no repository gives plain "prune", as does a
// check.
struct KindKey {
  std::string operator()(const request::Backup&) const { return "backup"; }
  std::string operator()(const request::Copy& copy) const { return "copy:" + copy.target; }
  std::string operator()(const request::Prune& prune) const {
    return prune.repos.size() == 1 ? "prune:" + prune.repos.front() : "prune";
  }
  std::string operator()(const request::Check& check) const {
    return check.entries.size() == 1 ? "check:" + check.entries.front().repo : "check";
  }
  std::string operator()(const request::Restore&) const { return "restore"; }
  std::string operator()(const request::TestRestore& test) const {
    if (const auto* picked = std::get_if<SnapshotPick::Snapshot>(&test.pick.value)) {
      return "test-restore:" + picked->id.text;
    }
    return "test-restore";
  }
  std::string operator()(const request::Recreate& recreate) const { return "re-create:" + recreate.repo; }
};

// For example collection "home" and key "backup" give "run:home:backup".
std::string request_lock(std::string_view collection, std::string_view key) {
  return "run:" + std::string(collection) + ":" + std::string(key);
}

}  // namespace

std::string run_kind_name(const Request& request) { return std::visit(KindKey{}, request); }

// The backup's second name is the key of a copy whose target is the collection name itself, so a
// backup of "home" gives "run:home:backup" and "run:home:copy:home".
std::vector<std::string> run_lock_name(std::string_view collection, const Request& request) {
  std::vector<std::string> names{request_lock(collection, run_kind_name(request))};
  if (std::holds_alternative<request::Backup>(request)) {
    names.push_back(request_lock(collection, run_kind_name(request::Copy{std::string(collection)})));
  }
  return names;
}

std::vector<LockRequest> kind_lock_requests(std::string_view collection, const Request& request) {
  std::vector<LockRequest> requests;
  // Each name serves as both the locked resource and the label of its request.
  for (auto& name : run_lock_name(collection, request)) requests.push_back({name, sys::LockMode::Exclusive, name});
  return requests;
}

bool is_kind_running(const StateStore& store, std::string_view collection, const Request& request) {
  // A `try_lock_all` that fails (no value) counts as not running; only a `LockBusy` answer means
  // another holder exists.
  auto tried = try_lock_all(store.folder, kind_lock_requests(collection, request));
  return tried && std::holds_alternative<LockBusy>(*tried);
}

void run_lock_label(RunRecord& record, const Request& request) {
  record.words = run_kind_label_words(request, record.collection);
  record.label = say_words(record.words);
  record.kind = request_kind(request);
  record.scope = request_scope_name(request, record.collection);
}

bool is_resource_locked(const StateStore& store, const RunRecord& record) {
  return is_lock_held(store.folder, run_lock_resource(record.collection, record.id));
}

RunGuard write_run_lock_file(const StateStore& store, std::string_view collection, std::int64_t id, Request request,
                             Trigger trigger, RunStatus status) {
  const std::string name = run_lock_resource(collection, id);
  std::optional<sys::LockFile> lock;
  // Only a lock actually taken is kept; a busy lock is logged, while a file that cannot be opened
  // or a failed attempt leaves the guard without a lock and logs nothing.
  if (auto file = open_resource_lock_file(store.folder, name)) {
    auto attempt = file->try_lock(sys::LockMode::Exclusive);
    if (attempt && *attempt == sys::LockAttempt::Taken) {
      // The file's text is the lock's name; removing the file on close keeps no stale file after a
      // normal end.
      file->replace_text(name);
      file->remove_when_closed();
      lock = std::move(*file);
    } else if (attempt) {
      emit_state_log_event(collection, log_event::RunLockBusy{name});
    }
  }
  RunRecord record;
  record.id = id;
  record.collection = std::string(collection);
  record.trigger = trigger;
  record.status = status;
  // The record names this process, and `started` comes from the store's clock rather than from the
  // run.
  record.pid = static_cast<std::uint32_t>(sys::current_process_id());
  record.started = store.clock->clock_now();
  run_lock_label(record, request);
  return RunGuard{std::move(record), std::move(request), std::move(lock), store, false, {}, {}};
}

std::expected<std::optional<std::string>, StateError> find_run_elsewhere(const StateStore& store,
                                                                          const RunGuard& guard,
                                                                          const Request& request) {
  std::vector<Queued> queued = list_queued_requests(store, guard.record.collection);
  // Only runs still in the Queued status count, both for the dequeue check and as runs to wait
  // for.
  std::erase_if(queued, [](const Queued& run) { return run.record.status != RunStatus::Queued; });
  const bool still_queued = std::any_of(queued.begin(), queued.end(),
                                        [&](const Queued& run) { return run.record.id == guard.record.id; });
  if (!still_queued) return std::unexpected(StateError::Dequeued{});
  const std::string key = run_kind_name(request);
  // Walks from the end of the list and returns the first run with a request, a lower id and the
  // same kind key whose run lock is held; runs without a readable request are skipped.
  for (auto run = queued.rbegin(); run != queued.rend(); ++run) {
    if (!run->request || run->record.id >= guard.record.id || run_kind_name(*run->request) != key) continue;
    if (is_resource_locked(store, run->record)) return run_lock_resource(run->record.collection, run->record.id);
  }
  return std::optional<std::string>();
}

std::pair<std::string, std::vector<Blocker>> run_lock_held(const StateStore& store, const std::vector<Queued>& unfinished,
                                                           const RunGuard& guard, const Request& request) {
  const std::string& collection = guard.record.collection;
  const std::vector<std::string> wanted = run_lock_name(collection, request);
  const std::string key = run_kind_name(request);
  std::string label = run_kind_label_text(request, collection);
  std::vector<Blocker> blockers;
  for (const auto& run : unfinished) {
    if (!run.request) continue;
    bool blocks = false;
    // A running run blocks when any of its request locks is among the wanted ones (a running
    // backup thus blocks a copy to the collection's name), a queued run only when it is earlier
    // and has the same key.
    if (run.record.status == RunStatus::Running) {
      for (const auto& name : run_lock_name(collection, *run.request)) {
        blocks = blocks || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
      }
    } else if (run.record.status == RunStatus::Queued) {
      blocks = run.record.id < guard.record.id && run_kind_name(*run.request) == key;
    }
    // The lock is checked only once a run would block, so the stale-lock cleanup of
    // `is_resource_locked` touches only those runs.
    if (!blocks || !is_resource_locked(store, run.record)) continue;
    auto found = std::find_if(blockers.begin(), blockers.end(), [&](const Blocker& blocker) {
      return blocker.pid == run.record.pid && blocker.trigger == run.record.trigger &&
             blocker.status == run.record.status && blocker.kind == run.record.kind;
    });
    if (found == blockers.end()) {
      blockers.push_back(
          Blocker{run.record.pid, run.record.trigger, run.record.status, {label}, run.record.collection, run.record.kind});
    } else if (std::find(found->labels.begin(), found->labels.end(), label) == found->labels.end()) {
      found->labels.push_back(label);
    }
  }
  return {std::move(label), std::move(blockers)};
}

std::vector<RunRecord> list_unfinished_runs(const StateStore& store, std::string_view collection) {
  std::vector<RunRecord> records;
  // The requests are dropped; only the records are moved out.
  for (auto& run : list_queued_requests(store, std::string(collection))) records.push_back(std::move(run.record));
  return records;
}

ActiveRun summarise_active_run(const RunRecord& record, RunStopState stop, RunOwner owner) {
  ActiveRun row;
  row.label = record.label;
  row.id = record.id;
  row.started = record.started;
  row.trigger = record.trigger;
  row.kind = record.kind;
  row.cancelling = stop == RunStopState::Cancelling;
  row.elsewhere = owner == RunOwner::Elsewhere;
  // Only the first running step supplies the holds; with no running step `in_use` and
  // `waiting_for` stay empty, and `step_rows` is always left empty here.
  auto running = std::find_if(record.steps.begin(), record.steps.end(),
                              [](const StepRecord& step) { return step.status == RunStatus::Running; });
  if (running != record.steps.end()) {
    row.in_use = running->holds.in_use;
    row.waiting_for = running->holds.waiting_for;
  }
  return row;
}

}  // namespace quarrytide
