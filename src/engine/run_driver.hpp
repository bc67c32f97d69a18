// The run driver: the body of one claimed run, on its caller's thread. It plans the request,
// marks the run running, registers its `LiveRun`, starts every step on a thread of its own as
// soon as the steps it waits for have ended, keeps the step records in the run record, honours a
// stop of the run and the process-wide interruption, derives each step's and the run's status
// from their results, saves the final record and keeps the collection's newest stored runs.
// Every failure becomes a result or a log event; the driver itself cannot fail.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/run_context.hpp"
#include "engine/run_plan.hpp"
#include "profiles/collection.hpp"
#include "state/run_store.hpp"

namespace quarrytide {

struct Configuration;

// The prune and check repositories that the runs of one server worker or command took (texts
// "prune:<repo>", "check:<repo>"), and whether a run of it started.
struct InflightSet {
  std::mutex mutex;
  std::set<std::string> taken;
  std::atomic<bool> started{false};
};

// What `run_steps` returns: every result of the run in push order, and the run's status.
struct RunReport {
  std::string collection;
  std::vector<RunResult> results;
  RunStatus status = RunStatus::Succeeded;
  bool record_kept = true;  // false when the run's final record could not be saved
};

// Carries out one planned step on the step's context; every outcome is a result pushed there.
using StepExecutor = std::function<void(const Configuration&, const RunContext&, const StepKind&)>;

// Resolves the step's repositories against the collection and hands the step to its road; a
// copy to a name that is no repository of the collection reports `copy-target-unusable`, any
// other step naming an unknown repository ends without a result.
void execute_step(const Configuration& configuration, const RunContext& context, const StepKind& step);

// How many stored runs of a collection are kept whatever their status.
inline constexpr std::size_t kept_runs = 100;

// Runs the claimed run to its end and keeps the collection's newest `keep` stored runs.
// `execute` carries out each step (`execute_step` unless a test scripts it); `keep` is
// `kept_runs` unless a test keeps fewer.
RunReport run_steps(const Configuration& configuration, const Collection& collection, RunGuard guard,
                    InflightSet& inflight, const StepExecutor& execute = execute_step, std::size_t keep = kept_runs);

// Removes the collection's stored runs past the newest `keep`, except those still queued or
// running, in the transaction; the ids of the removed runs, whose saved logs the caller deletes
// once it committed.
[[nodiscard]] std::expected<std::vector<std::int64_t>, StateError> remove_old_runs(WriteTransaction& transaction,
                                                                                   std::string_view collection,
                                                                                   std::size_t keep = kept_runs);

}  // namespace quarrytide
