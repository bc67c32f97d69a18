/*
 * Holds the call log and the results that a run's steps share, and the helpers a step uses to
 * report. Copies of a `RunCallSink` share one call list, guarded by its own mutex, and one
 * recorder, while each copy keeps its own step index. `RunContext::for_step` makes a context whose
 * sink is tagged with a step, so calls, run lines and results pushed through it land under that
 * step. Results are kept in `RunState` with their step and read back by step or in full. The
 * live-run helpers do nothing when the context has no live run.
 */
#include "engine/run_context.hpp"

#include <algorithm>

#include "engine/result_text.hpp"
#include "engine/step_rows.hpp"
#include "profiles/configuration.hpp"

namespace quarrytide {

// Each sink built this way starts a fresh, empty call list; only copies share one.
RunCallSink::RunCallSink(std::shared_ptr<RunRecorder> recorder, std::optional<std::size_t> step)
    : calls_(std::make_shared<Calls>()), recorder_(std::move(recorder)), step_(step) {}

// Reads the other sink's step under that sink's lock instead of touching its field directly.
RunCallSink::RunCallSink(const RunCallSink& other)
    : calls_(other.calls_), recorder_(other.recorder_), step_(other.current_step()) {}

std::optional<std::size_t> RunCallSink::current_step() const {
  std::lock_guard lock(step_mutex_);
  return step_;
}

std::vector<Call> RunCallSink::calls() const {
  std::lock_guard lock(calls_->mutex);
  return calls_->list;
}

// Stamps the sink's step at push time and returns the call's index for `finish_call`. The recorder
// is sent the whole list while the list lock is still held.
std::size_t RunCallSink::push_call(Call call) {
  std::lock_guard lock(calls_->mutex);
  call.step = current_step();
  calls_->list.push_back(std::move(call));
  if (recorder_) recorder_->set_calls(calls_->list);
  return calls_->list.size() - 1;
}

// An index past the end is ignored, but the recorder is still sent the list.
void RunCallSink::finish_call(std::size_t index, double secs, std::string exit) {
  std::lock_guard lock(calls_->mutex);
  if (index < calls_->list.size()) {
    calls_->list[index].secs = secs;
    calls_->list[index].exit = std::move(exit);
  }
  if (recorder_) recorder_->set_calls(calls_->list);
}

// Without a recorder the line is dropped; with one, it is written under the current step.
void RunCallSink::write_run_line(std::optional<std::size_t> call, std::string text) {
  if (!recorder_) return;
  std::lock_guard lock(step_mutex_);
  recorder_->write_line(step_, call, text);
}

// A sink without a recorder never reports a stop.
bool RunCallSink::step_stop_asked() {
  if (!recorder_) return false;
  std::lock_guard lock(step_mutex_);
  return recorder_->is_marked(step_);
}

// Shares the list and recorder of `other` but carries the given step, which is how `for_step`
// retags a context.
RunCallSink::RunCallSink(const RunCallSink& other, std::optional<std::size_t> step)
    : calls_(other.calls_), recorder_(other.recorder_), step_(step) {}

RunContext RunContext::for_step(std::size_t step) const { return RunContext{scope, RunCallSink(sink, step), state, live_run}; }

// The live run also serves as the sink's recorder; the sink starts with no step, so anything
// pushed before `for_step` carries none.
RunContext new_run_context(std::shared_ptr<const RunScope> scope, std::shared_ptr<LiveRun> live_run) {
  return RunContext{std::move(scope), RunCallSink(live_run, std::nullopt), std::make_shared<RunState>(),
                    std::move(live_run)};
}

// Gives nothing when the sink has no step or its index lies beyond the plan.
std::optional<StepKind> current_planned_step(const RunContext& context) {
  std::lock_guard lock(context.state->plan_mutex);
  const auto step = context.sink.current_step();
  if (!step || *step >= context.state->plan.size()) return std::nullopt;
  return context.state->plan[*step];
}

void push_step_result(const RunContext& context, RunResult result) {
  // The sink is copied because `write_run_line` is not const while the context is; the copy still
  // shares the recorder.
  RunCallSink sink = context.sink;
  sink.write_run_line(std::nullopt, format_run_result(result));
  std::lock_guard lock(context.state->results_mutex);
  context.state->results.push_back({context.sink.current_step(), std::move(result)});
}

// Matches by equal step, so passing `nullopt` returns the results pushed outside any step.
std::vector<RunResult> step_results(const RunContext& context, std::optional<std::size_t> step) {
  std::vector<RunResult> results;
  std::lock_guard lock(context.state->results_mutex);
  for (const auto& entry : context.state->results) {
    if (entry.step == step) results.push_back(entry.result);
  }
  return results;
}

std::vector<RunResult> all_results(const RunContext& context) {
  std::vector<RunResult> results;
  std::lock_guard lock(context.state->results_mutex);
  for (const auto& entry : context.state->results) results.push_back(entry.result);
  return results;
}

// Does nothing when the profile has no kept listing.
void forget_kept_listing(RunState& state, std::string_view profile) {
  std::lock_guard lock(state.listings_mutex);
  if (auto found = state.kept_listings.find(std::string(profile)); found != state.kept_listings.end()) {
    state.kept_listings.erase(found);
  }
}

void set_step_activity(const RunContext& context, std::optional<RunActivity> activity, WithDoingLabel with_label) {
  if (!context.live_run) return;
  std::optional<DoingLabel> label;
  if (with_label == WithDoingLabel::Yes) {
    // A label is attached only when it is asked for and the current step has a planned kind.
    if (auto step = current_planned_step(context)) label = step_doing_label(*step);
  }
  set_step_activity_entry(*context.live_run, context.sink.current_step(), std::move(activity), std::move(label));
}

std::optional<ProgressCallback> step_progress(const RunContext& context) {
  if (!context.live_run) return std::nullopt;
  // The callback captures the live run and the step as they are now, so later progress keeps going
  // to that step.
  return ProgressCallback([run = context.live_run, step = context.sink.current_step()](const Message& progress) {
    store_step_progress(*run, step, progress);
  });
}

void clear_step_activities(const RunContext& context) {
  if (!context.live_run) return;
  clear_activities_of_step(*context.live_run, context.sink.current_step());
}

std::optional<RunStep> run_step_ref(const LiveRun* live_run, std::optional<std::size_t> step) {
  if (live_run == nullptr) return std::nullopt;
  // The run counts as scheduled only when its trigger is `Schedule`.
  return RunStep{live_run->collection(), live_run->run_id(), step, live_run->trigger() == Trigger::Schedule};
}

std::expected<RusticOutput, RunnerError> invoke_rustic(const Configuration& configuration, CallSink& sink,
                                                        std::string_view profile, const std::filesystem::path& folder,
                                                        std::vector<std::string> args, const ProgressCallback* progress,
                                                        bool raw) {
  // The stop-line arguments are added first, then a dry run of the whole program rewrites them; a
  // failed rewrite ends the call before the runner starts.
  args = stop_line_arguments(std::move(args));
  if (configuration.rustic.dry_run) {
    auto sent = dry_run_arguments(std::move(args));
    if (!sent) return std::unexpected(RunnerError{std::move(sent).error()});
    args = std::move(*sent);
  }
  RusticInvocation invocation{.profile = std::string(profile), .folder = folder, .args = std::move(args),
                              .count_output = raw};
  return configuration.services->runner->run(invocation, sink, progress);
}

// A run that did not succeed becomes a `Failed` error carrying the failure read from its output.
std::expected<RusticOutput, RusticError> check_rustic_outcome(RusticOutput outcome) {
  if (outcome.success) return outcome;
  return std::unexpected(RusticError{RusticError::Failed{failure_from_output(outcome)}});
}

// Stops at the first source whose paths cannot be given and keeps the lists gathered before it;
// with `only` set, the other indices are skipped, so at most one list comes back.
std::vector<std::vector<std::string>> selected_source_paths(
    const std::vector<BackupSource>& sources, std::optional<std::size_t> only,
    const std::function<std::optional<std::vector<std::string>>(const BackupSource&)>& paths) {
  std::vector<std::vector<std::string>> selected;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (only && i != *only) continue;
    auto source_paths = paths(sources[i]);
    if (!source_paths) break;
    selected.push_back(std::move(*source_paths));
  }
  return selected;
}

}  // namespace quarrytide
