// The run locks: the lock of one recorded run ("run:<collection>:<id>"), held by the process that
// runs it and so telling live runs from runs left behind by a process that ended, and the request
// locks ("run:<collection>:<kind key>"), which keep two runs of the same work on one collection
// apart. Built on the lock files of `state/lock_files.hpp`; only the locks count, never the text in
// a lock file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "runs/run_vocabulary.hpp"
#include "state/lock_files.hpp"
#include "state/request.hpp"
#include "state/run_record.hpp"
#include "state/run_store.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

// The request's kind key: the kind's word, then ":" and a name for a copy (its target), a prune
// or check of one repository, a test restore of a picked snapshot (its id) and a re-create.
std::string run_kind_name(const Request& request);

// The request locks of a request: its own, and for a backup also that of a copy to every target
// (a backup copies to every target too).
std::vector<std::string> run_lock_name(std::string_view collection, const Request& request);

// The request locks as lock requests, exclusive and labelled with their names: what a run of the
// request takes before it starts.
std::vector<LockRequest> kind_lock_requests(std::string_view collection, const Request& request);

// Whether a run of the request's kind holds its request locks now, in this process or another. A
// lock file that cannot be used counts as not held.
bool is_kind_running(const StateStore& store, std::string_view collection, const Request& request);

// Fills the record's `label`, `kind` and `scope` from its request.
void run_lock_label(RunRecord& record, const Request& request);

// Whether a live process holds the run lock of the recorded run. A lock found free is released
// and its stale file deleted.
bool is_resource_locked(const StateStore& store, const RunRecord& record);

// The guard of a newly registered or reserved run: its first record (this process, `started` now
// by the store's clock, no results), its request, and its run lock when it could be taken at once.
// Never fails: a run lock that is busy or cannot be opened leaves the guard without one.
RunGuard write_run_lock_file(const StateStore& store, std::string_view collection, std::int64_t id, Request request,
                             Trigger trigger, RunStatus status);

// The run lock of the latest earlier queued run of the same request key whose lock is held, which
// this queued run must wait for; nothing when there is none; `Dequeued` when this run is no
// longer queued.
[[nodiscard]] std::expected<std::optional<std::string>, StateError> find_run_elsewhere(const StateStore& store,
                                                                                        const RunGuard& guard,
                                                                                        const Request& request);

// A live run that holds up a request, with the request labels it holds up.
struct Blocker {
  std::uint32_t pid = 0;
  Trigger trigger = Trigger::Cli;
  RunStatus status = RunStatus::Queued;
  std::vector<std::string> labels;
  std::string collection;
  RunKind kind = RunKind::Backup;
  friend bool operator==(const Blocker&, const Blocker&) = default;
};

// What holds up the request of the guard's run among the collection's unfinished runs: the
// request's label and the live runs in the way, in the order first met.
std::pair<std::string, std::vector<Blocker>> run_lock_held(const StateStore& store, const std::vector<Queued>& unfinished,
                                                           const RunGuard& guard, const Request& request);

// The records of the collection's unfinished runs, in the order of `list_queued_requests`.
std::vector<RunRecord> list_unfinished_runs(const StateStore& store, std::string_view collection);

// One row of the active runs of a collection.
struct ActiveRun {
  std::string label;
  std::vector<std::string> step_rows;  // the live step rows; empty for a run of another process
  std::vector<std::string> in_use;     // what the running step holds ("using")
  std::optional<std::string> waiting_for;
  std::int64_t id = 0;
  Timestamp started;
  bool cancelling = false;
  bool elsewhere = false;
  Trigger trigger = Trigger::Cli;
  RunKind kind = RunKind::Backup;
  friend bool operator==(const ActiveRun&, const ActiveRun&) = default;
};

// Whether a stop was asked for the run, and which process runs it.
enum class RunStopState : std::uint8_t { NotAsked, Cancelling };
enum class RunOwner : std::uint8_t { ThisProcess, Elsewhere };

// The record's row: copied fields, and the holds of its first running step.
ActiveRun summarise_active_run(const RunRecord& record, RunStopState stop, RunOwner owner);

}  // namespace quarrytide
