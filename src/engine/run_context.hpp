// `RunContext`: what the run loop and each of its steps work through while a run is alive: the
// run's resolved scope, the `CallSink` that the rustic runner reports to, the `RunState` that all
// steps share and the run's `LiveRun`. Contexts of one run share their lists and differ only in
// the current step: the run loop's own has none, each step's has its index. Without a live run
// the context still works and keeps its lists to itself. Each shared list has a mutex of its
// own, held only for the copy or update; only `invoke_rustic` blocks for long.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "engine/live_run.hpp"
#include "engine/step_kind.hpp"
#include "profiles/collection.hpp"
#include "runs/run_result.hpp"
#include "rustic/cli.hpp"
#include "rustic/snapshot.hpp"
#include "state/inventory.hpp"
#include "state/ledger.hpp"
#include "state/request.hpp"

namespace quarrytide {

// The run's request and collection as the engine resolved them.
struct RunScope {
  Collection collection;
  Request request;
  // The process's stop (the services' token): the run's steps end when it is requested.
  std::stop_token stop;
};

// For one copy target: per path key, the time up to which the target holds the primary's
// snapshots of that path set.
using CopyWatermarks = std::map<std::string, Timestamp>;

// A result with the step that produced it; none for a result of the run as a whole.
struct StepResult {
  std::optional<std::size_t> step;
  RunResult result;
};

// What the steps of one run share and change.
struct RunState {
  std::mutex results_mutex;
  std::vector<StepResult> results;  // in the order produced
  std::mutex plan_mutex;
  std::vector<StepKind> plan;  // by step index; filled before any step starts
  std::mutex listings_mutex;
  std::map<std::string, std::vector<Snapshot>> kept_listings;  // by repository profile name
  std::mutex watermarks_mutex;
  std::map<std::string, CopyWatermarks> copy_watermarks;  // by copy target profile name
  std::atomic<bool> copy_started{false};
  // The ledger and inventory changes of a step, by step index, until the run driver stores them
  // with the step's end in the run's record.
  std::mutex step_end_mutex;
  std::map<std::size_t, std::vector<LedgerChange>> step_end_changes;
  std::map<std::size_t, std::vector<InventoryChange>> step_end_inventories;
  // The wait the run's steps last announced: steps that wait in turn for the same holder announce
  // it once.
  std::mutex wait_line_mutex;
  std::string last_wait_line;
};

// The part of a context that the rustic runner receives: the run's calls, its recorder and the
// current step. Copies share the calls and the recorder and each keeps its own current step.
class RunCallSink final : public CallSink {
 public:
  RunCallSink(std::shared_ptr<RunRecorder> recorder, std::optional<std::size_t> step);
  RunCallSink(const RunCallSink& other);
  // A copy with its own current step.
  RunCallSink(const RunCallSink& other, std::optional<std::size_t> step);
  RunCallSink& operator=(const RunCallSink&) = delete;

  std::size_t push_call(Call call) override;
  void finish_call(std::size_t index, double secs, std::string exit) override;
  void write_run_line(std::optional<std::size_t> call, std::string text) override;
  bool step_stop_asked() override;

  std::optional<std::size_t> current_step() const;
  std::vector<Call> calls() const;
  const std::shared_ptr<RunRecorder>& recorder() const { return recorder_; }

 private:
  struct Calls {
    std::mutex mutex;
    std::vector<Call> list;
  };
  std::shared_ptr<Calls> calls_;
  std::shared_ptr<RunRecorder> recorder_;
  mutable std::mutex step_mutex_;
  std::optional<std::size_t> step_;
};

struct RunContext {
  std::shared_ptr<const RunScope> scope;
  RunCallSink sink;
  std::shared_ptr<RunState> state;
  std::shared_ptr<LiveRun> live_run;

  const Collection& collection() const { return scope->collection; }
  // A copy for one step: the shared parts shared, the current step the step's.
  RunContext for_step(std::size_t step) const;
};

// A context with no calls, the live run (when given) as recorder, no current step and a new
// empty `RunState`.
RunContext new_run_context(std::shared_ptr<const RunScope> scope, std::shared_ptr<LiveRun> live_run);

// A copy of the planned step at the current index; none without one or past the plan's end.
std::optional<StepKind> current_planned_step(const RunContext& context);

// Writes the result's text as a log line of the current step, then keeps it with the step.
void push_step_result(const RunContext& context, RunResult result);

// Copies of the results of the step, in order; with none, of the run's own results.
std::vector<RunResult> step_results(const RunContext& context, std::optional<std::size_t> step);
std::vector<RunResult> all_results(const RunContext& context);

// Drops the repository's kept listing, so that a later step lists it again.
void forget_kept_listing(RunState& state, std::string_view profile);

// Sets what the current step is doing, with its doing label when asked; no-op without a live
// run.
enum class WithDoingLabel { No, Yes };
void set_step_activity(const RunContext& context, std::optional<RunActivity> activity, WithDoingLabel label);
void clear_step_activities(const RunContext& context);

// The progress receiver of the current step's rustic command: rustic's progress goes to the
// step's activity entry; none without a live run.
std::optional<ProgressCallback> step_progress(const RunContext& context);

// The ledger's reference to a step of the live run; none without one.
std::optional<RunStep> run_step_ref(const LiveRun* live_run, std::optional<std::size_t> step);

struct Configuration;

// Runs one rustic command through the configuration's runner, recording it in the sink. In a
// dry run, "--dry-run" goes before a backup, copy, forget, prune or restore that lacks it. Fails
// only as the runner fails (not started, stalled, stopped).
[[nodiscard]] std::expected<RusticOutput, RunnerError> invoke_rustic(const Configuration& configuration,
                                                                      CallSink& sink, std::string_view profile,
                                                                      const std::filesystem::path& folder,
                                                                      std::vector<std::string> args,
                                                                      const ProgressCallback* progress, bool raw);

// The output of a command that succeeded; else the rustic error of the failed command.
[[nodiscard]] std::expected<RusticOutput, RusticError> check_rustic_outcome(RusticOutput outcome);

// The snapshot paths of the sources in order, stopping at the first source without any; with
// `only`, of the source at that index alone (none past the end).
std::vector<std::vector<std::string>> selected_source_paths(
    const std::vector<BackupSource>& sources, std::optional<std::size_t> only,
    const std::function<std::optional<std::vector<std::string>>(const BackupSource&)>& paths);

}  // namespace quarrytide
