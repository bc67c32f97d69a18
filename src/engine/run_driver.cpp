/*
 * Runs one claimed run from plan to final record. `run_steps` plans the request, wraps the guard
 * in a registered `LiveRun` and hands a `Driver` the step plan. The driver starts each ready step
 * on its own thread through `step_thread_body`, which always reports back over a
 * `CompletionChannel`. The driver alone receives, derives the step's status from its results and
 * records it. Step ends, table entries and the ledger and inventory changes taken from the shared
 * `RunState` wait in the driver's buffers until the next `save`. The calls must come in order:
 * `announce_plan`, `drive`, `store_late_changes`, `finish`.
 */
#include "engine/run_driver.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <thread>

#include "base/i18n.hpp"
#include "engine/backup_step.hpp"
#include "engine/copy_step.hpp"
#include "engine/engine_error.hpp"
#include "engine/forget_step.hpp"
#include "engine/maintenance_step.hpp"
#include "engine/recreate_step.hpp"
#include "engine/restore_road.hpp"
#include "engine/result_text.hpp"
#include "engine/run_registry.hpp"
#include "engine/step_outcome.hpp"
#include "engine/step_plan.hpp"
#include "engine/step_rows.hpp"
#include "engine/step_support.hpp"
#include "profiles/configuration.hpp"
#include "runs/events.hpp"
#include "state/run_locks.hpp"
#include "state/run_rows.hpp"
#include "state/state_log.hpp"

namespace quarrytide {
namespace {

// A step's end: its index and when it started.
struct Completion {
  std::size_t step = 0;
  // The time the driver marked the step running, handed back so the step's record can carry its
  // start.
  Timestamp started;
};

// The run's unbounded channel of completions; only the driver receives.
class CompletionChannel {
 public:
  // Notifies after the lock is released, so the woken receiver does not at once block on the
  // mutex.
  void send(Completion completion) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(completion);
    }
    ready_.notify_one();
  }
  // Blocks until a completion is queued; the predicate also covers completions sent before the
  // wait began and spurious wakeups.
  Completion receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    Completion completion = queue_.front();
    queue_.pop_front();
    return completion;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Completion> queue_;
};

// The last save of a run whose full record could not be saved (a full disk may still take a small
// one): the run closed as failed with the reason as its one result, without its calls and its
// steps' results, rather than left running.
bool save_closed_as_failed(RunGuard& run, const std::string& reason) {
  // Works on a copy, so `run.record` is replaced only when this smaller save succeeds; on failure
  // it keeps the full record.
  RunRecord closed = run.record;
  closed.status = RunStatus::Failed;
  closed.results = {
      make_result_record(run_result::Error{message_text_with_args("log-run-not-saved", {{"error", reason}})})};
  // Dropping the calls and every step's results shrinks the record to what a nearly full disk may
  // still take.
  closed.calls.clear();
  for (auto& step : closed.steps) step.results.clear();
  if (!save_run_record(run.store, closed, run.request)) return false;
  run.record = std::move(closed);
  return true;
}

// The driver of one run: starts what its plan says is ready, each step on a thread of its own,
// and records every end in the run record.
class Driver {
 public:
  Driver(const Configuration& configuration, const Collection& collection, StepPlan plan, RunContext context,
         std::shared_ptr<LiveRun> live_run)
      : configuration_(configuration), collection_(collection), plan_(std::move(plan)), context_(std::move(context)),
        live_run_(std::move(live_run)) {}

  // Publishes the planned steps; they are stored with the first steps' start.
  void announce_plan();
  // Starts what is ready, waits for one step's end and records it, until no step runs.
  void drive(const StepExecutor& execute);
  // Stores the changes of a step that came after the driver stored that step's end.
  void store_late_changes();
  // Derives the run's status, saves the final record and trims the collection's old runs.
  RunReport finish(std::size_t keep);

 private:
  Timestamp now() const { return live_run_->clock().clock_now(); }
  bool interrupted() const { return configuration_.services->stopping(); }
  // A mark with no step is a stop asked for the run as a whole; the process stopping counts as
  // well.
  bool stopping() const { return live_run_->is_marked(std::nullopt) || interrupted(); }
  void start_ready(const StepExecutor& execute, CompletionChannel& channel, std::vector<std::thread>& threads);
  void start_step(std::size_t index, const StepExecutor& execute, CompletionChannel& channel,
                  std::vector<std::thread>& threads);
  void record_cancelled(const CancelledSteps& cancelled);
  std::vector<std::string> unmet_labels(std::size_t index);
  void take_step_changes(std::optional<std::size_t> index);
  void record_step_state(std::size_t index, RunStatus status, std::optional<Timestamp> started);
  void save();

  const Configuration& configuration_;
  const Collection& collection_;
  StepPlan plan_;
  RunContext context_;
  std::shared_ptr<LiveRun> live_run_;
  // Held wherever `table_` is read or replaced, since `record_step_state` and `unmet_labels` both
  // touch it.
  std::mutex table_mutex_;
  std::vector<StepRecord> table_;
  // The ledger and inventory changes of steps not stored yet, and whether the record changed
  // since its last save.
  std::vector<LedgerChange> unsaved_ledger_;
  std::vector<InventoryChange> unsaved_inventories_;
  bool unsaved_ = false;
};

// Runs on the step's own thread with its own copy of the context. Any exception becomes a result
// of the step, so a throwing step still fails by its results. The completion is sent on every
// path, so `drive` never waits for a step that has ended.
void step_thread_body(const StepExecutor& execute, const Configuration& configuration, RunContext context,
                      StepKind kind, std::size_t index, Timestamp started, CompletionChannel& channel) {
  try {
    execute(configuration, context, kind);
  } catch (const std::exception& error) {
    push_step_result(context, step_label_text(&kind, error.what(), step_stopping(context)));
  } catch (...) {
    push_step_result(context, step_label_text(&kind, "unknown failure", step_stopping(context)));
  }
  channel.send({index, started});
}

// The shared plan is filled before any step starts, so steps that read the plan by index find
// every entry; `SaveWhen::Later` leaves storing to the first `save` in `drive`.
void Driver::announce_plan() {
  {
    std::lock_guard lock(context_.state->plan_mutex);
    for (const auto& step : plan_.steps()) context_.state->plan.push_back(step.kind);
  }
  for (const auto& step : plan_.steps()) table_.push_back(initial_step_record(step.kind, step.needs));
  live_run_->set_run_steps(table_, LiveRun::SaveWhen::Later);
  unsaved_ = true;
}

void Driver::drive(const StepExecutor& execute) {
  CompletionChannel channel;
  std::vector<std::thread> threads;
  for (;;) {
    start_ready(execute, channel, threads);
    // The steps that ended and those started on their account are stored together.
    save();
    // Ends the loop once nothing runs; skipped, failed-to-start and cancelled steps never count as
    // running, so the loop cannot wait for them.
    if (!plan_.has_running()) break;
    // Takes one step's end at a time; its status comes from the results the step pushed on its
    // context.
    const Completion completion = channel.receive();
    const RunStatus status = step_status(step_results(context_, completion.step));
    record_step_state(completion.step, status, completion.started);
    // Finishing may make steps that waited on this one ready; the next pass of `start_ready`
    // starts them.
    plan_.finish(completion.step, status);
  }
  // Each thread has sent its completion, so these joins wait at most for the threads' last return.
  for (auto& thread : threads) thread.join();
}

// Stopping is checked before every start, so a stop that arrives mid-pass cancels whatever is
// still ready instead of starting it.
void Driver::start_ready(const StepExecutor& execute, CompletionChannel& channel, std::vector<std::thread>& threads) {
  for (;;) {
    if (stopping()) {
      record_cancelled(plan_.cancel_ready());
      return;
    }
    const std::optional<std::size_t> index = plan_.start_next();
    if (!index) return;
    start_step(*index, execute, channel, threads);
  }
}

// The owed subsets reach the ledger only when the services have a store. Copies get a cancelled
// ledger entry only when a copy had started and the whole run was marked; a process interruption
// alone writes none. Every cancelled step shares one timestamp.
void Driver::record_cancelled(const CancelledSteps& cancelled) {
  const Timestamp now_then = now();
  if (configuration_.services->store) {
    std::ranges::copy(cancelled.owed_subsets, std::back_inserter(unsaved_ledger_));
    if (context_.state->copy_started && live_run_->is_marked(std::nullopt)) {
      for (std::size_t index : cancelled.copies) {
        const StepKind& kind = plan_.steps()[index].kind;
        const RunResult result = run_result::Failed{describe_step(kind), "cancelled", true};
        unsaved_ledger_.push_back(StepEnded{.by = run_step_ref(live_run_.get(), index),
                                            .key = *step_key_of(kind, collection_.name()),
                                            .result = make_result_record(result),
                                            .status = RunStatus::Cancelled,
                                            .started = now_then,
                                            .ended = now()});
      }
    }
  }
  for (std::size_t index : cancelled.steps) record_step_state(index, RunStatus::Cancelled, now_then);
}

// Labels of the failed steps this step needs, first occurrence only: needs 0 and 2 both labelled
// "backup" give just one "backup".
std::vector<std::string> Driver::unmet_labels(std::size_t index) {
  std::vector<std::string> labels;
  std::lock_guard lock(table_mutex_);
  for (std::size_t need : plan_.failed_needs(index)) {
    const std::string& label = table_[need].label;
    if (std::ranges::find(labels, label) == labels.end()) labels.push_back(label);
  }
  return labels;
}

// A step whose needs failed never gets a thread. It gets an `Unmet` result and is finished as
// skipped at once.
void Driver::start_step(std::size_t index, const StepExecutor& execute, CompletionChannel& channel,
                        std::vector<std::thread>& threads) {
  const PlannedStep& step = plan_.steps()[index];
  const Timestamp started = now();
  const RunContext step_context = context_.for_step(index);
  if (std::vector<std::string> unmet = unmet_labels(index); !unmet.empty()) {
    push_step_result(step_context, run_result::Unmet{describe_step(step.kind), std::move(unmet)});
    record_step_state(index, RunStatus::Skipped, started);
    plan_.finish(index, RunStatus::Skipped);
    return;
  }
  {
    std::lock_guard lock(table_mutex_);
    table_[index].status = RunStatus::Running;
    table_[index].started = started;
    live_run_->set_run_steps(table_, LiveRun::SaveWhen::Later);
    unsaved_ = true;
  }
  try {
    // The context and kind are copied into the thread, but the executor, configuration and channel
    // are referenced. `drive` joins every thread before its channel goes out of scope.
    threads.emplace_back(step_thread_body, std::cref(execute), std::cref(configuration_), step_context, step.kind,
                         index, started, std::ref(channel));
  } catch (const std::system_error& error) {
    push_step_result(step_context, step_label_text(&step.kind, error.what(), interrupted()));
    record_step_state(index, RunStatus::Failed, started);
    plan_.finish(index, RunStatus::Failed);
  }
}

// Moves the waiting changes of one step, or of every step when none is given, into the unsaved
// buffers. The erase returns the next iterator, so the walk stays valid while it removes entries.
void Driver::take_step_changes(std::optional<std::size_t> index) {
  std::lock_guard changes_lock(context_.state->step_end_mutex);
  auto take = [&](auto& waiting, auto& into) {
    for (auto found = waiting.begin(); found != waiting.end();) {
      if (index && found->first != *index) {
        ++found;
        continue;
      }
      for (auto& change : found->second) into.push_back(std::move(change));
      found = waiting.erase(found);
    }
  };
  take(context_.state->step_end_changes, unsaved_ledger_);
  take(context_.state->step_end_inventories, unsaved_inventories_);
}

// Ends the step in the table and the record, taking the step's ledger changes along; both are
// stored by the next `save`.
void Driver::record_step_state(std::size_t index, RunStatus status, std::optional<Timestamp> started) {
  std::lock_guard lock(table_mutex_);
  const PlannedStep& step = plan_.steps()[index];
  StepRecord record = initial_step_record(step.kind, step.needs);
  record.status = status;
  for (const auto& result : step_results(context_, index)) record.results.push_back(make_result_record(result));
  // The rebuilt record replaces the table entry wholesale, so start and finish times survive only
  // when the old entry already had a start and a start is passed.
  if (table_[index].started && started) {
    record.started = started;
    record.finished = now();
  }
  table_[index] = std::move(record);
  live_run_->set_run_steps(table_, LiveRun::SaveWhen::Later);
  // Called with `table_mutex_` held, so the table lock is always taken before `step_end_mutex`.
  take_step_changes(index);
  unsaved_ = true;
}

// Stores what changed since the last save, in one transaction: the steps that ended and
// started meanwhile, and the ledger and inventory changes of the ended ones.
void Driver::save() {
  // Without changes nothing is written, so a loop pass that started and ended nothing costs no
  // transaction.
  if (!unsaved_) return;
  live_run_->save_record(unsaved_ledger_, unsaved_inventories_);
  unsaved_ledger_.clear();
  unsaved_inventories_.clear();
  unsaved_ = false;
}

// The status is the worst result level, overridden by a run-wide cancel first and then by a
// process interruption.
RunReport Driver::finish(std::size_t keep) {
  const auto results = all_results(context_);
  RunStatus status = status_of_worst_level(results);
  if (live_run_->is_marked(std::nullopt)) {
    status = RunStatus::Cancelled;
  } else if (interrupted()) {
    status = RunStatus::Interrupted;
  }
  std::vector<ResultRecord> own;
  for (const auto& result : step_results(context_, std::nullopt)) own.push_back(make_result_record(result));
  const auto calls = context_.sink.calls();

  // The record is saved even when the log's tail cannot be written: a run left unsaved would
  // stay running in the store for ever.
  std::optional<std::string> failure;
  bool kept = true;
  // A log tail that cannot be written only sets the failure reason; the record is saved
  // regardless.
  if (auto ended = live_run_->end_saved_log(); !ended) failure = ended.error();
  live_run_->change_guard([&](RunGuard& run) {
    run.record.finished = run.store.clock->clock_now();
    run.record.status = status;
    run.record.results = std::move(own);
    run.record.calls = calls;
    // The last record and the trimming of old runs share one transaction; should the trimming
    // fail, the record is saved alone.
    std::vector<std::int64_t> removed;
    const auto save_with_trim = [&] {
      return save_run_record(run.store, run.record, run.request,
                             [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
                               removed = QT_TRY(remove_old_runs(transaction, run.record.collection, keep));
                               return {};
                             });
    };
    auto saved = save_with_trim();
    // A disk that filled during the run takes this save in the room set aside at its start.
    if (!saved && is_full_disk(saved.error()) && give_back_room(run.store)) saved = save_with_trim();
    if (!saved) {
      removed.clear();
      if (!failure) failure = to_long_text(saved.error());
      // Saves the record without trimming; when even that fails, the run is closed as failed if
      // possible, and the returned status becomes `Failed` only when that last save succeeded.
      if (auto alone = save_run_record(run.store, run.record, run.request); !alone) {
        kept = false;
        if (save_closed_as_failed(run, *failure)) status = RunStatus::Failed;
        return;
      }
    }
    // Logs of removed runs are deleted only after their rows' removal was saved; a file that
    // cannot be removed is ignored.
    for (std::int64_t id : removed) {
      std::error_code ignored;
      std::filesystem::remove(run_log_path(run.store.folder, run.record.collection, id), ignored);
    }
  });
  if (failure) emit_state_log_event(collection_.name(), log_event::RunNotSaved{*failure});
  return RunReport{collection_.name(), results, status, kept};
}

// Runs after every thread has joined, so steps that pushed changes after their end was recorded
// are taken here for all steps at once.
void Driver::store_late_changes() {
  take_step_changes(std::nullopt);
  if (unsaved_ledger_.empty() && unsaved_inventories_.empty()) return;
  unsaved_ = true;
  save();
}

}  // namespace

// Names are resolved against the run's collection at execution time, so a profile missing from it
// makes most steps end without any result.
void execute_step(const Configuration& configuration, const RunContext& context, const StepKind& step) {
  const Collection& collection = context.collection();
  const auto repository = [&](const std::string& name) -> std::optional<Repository> {
    const ProfileModel* found = collection.find_repository(name);
    if (found == nullptr) return std::nullopt;
    return Repository{found};
  };
  if (std::holds_alternative<step_kind::Snapshot>(step)) {
    run_backup_step(configuration, context);
  } else if (const auto* copy = std::get_if<step_kind::Copy>(&step)) {
    if (auto target = repository(copy->to)) {
      plan_copy_step(configuration, context, *target);
      return;
    }
    // The target counts as broken when the configuration lists a problem under that name, which
    // the result reports.
    const bool broken = std::ranges::any_of(configuration.problems,
                                            [&](const ProfileProblem& problem) { return problem.name == copy->to; });
    push_step_result(context, run_result::CopyTargetUnusable{copy->to, broken});
  } else if (const auto* forget = std::get_if<step_kind::Forget>(&step)) {
    // A forget naming the collection itself is the primary repository's forget; other names must
    // be a repository of the collection.
    if (forget->repo == collection.name()) {
      run_primary_forget(configuration, context);
    } else if (auto target = repository(forget->repo)) {
      run_forget_step(configuration, context, *target, {});
    }
  } else if (const auto* prune = std::get_if<step_kind::Prune>(&step)) {
    if (auto target = repository(prune->repo)) run_prune_step(configuration, context, *target);
  } else if (const auto* check = std::get_if<step_kind::Check>(&step)) {
    if (auto target = repository(check->repo)) run_check_step(configuration, context, *target, check->reading);
  } else if (const auto* recreate = std::get_if<step_kind::Recreate>(&step)) {
    run_recreate_road(configuration, context, *recreate);
  } else if (const auto* restore = std::get_if<step_kind::Restore>(&step)) {
    run_restore_road(configuration, context, restore->options);
  } else if (const auto* test = std::get_if<step_kind::TestRestore>(&step)) {
    run_test_restore_road(configuration, context, *test);
  }
}

RunReport run_steps(const Configuration& configuration, const Collection& collection, RunGuard guard,
                    InflightSet& inflight, const StepExecutor& execute, std::size_t keep) {
  // Marks the inflight set started before planning, so the owner sees a started run even when
  // planning fails.
  inflight.started = true;
  auto planned = plan_run(configuration, collection, guard.request);
  // Only a plan that succeeded replaces the request and the lock label; on failure the original
  // request stays and the error becomes the run's own result.
  if (planned) {
    guard.request = *planned;
    run_lock_label(guard.record, guard.request);
  }
  guard.record.started = guard.store.clock->clock_now();
  guard.record.status = RunStatus::Running;
  // Stored with the planned steps below.

  std::shared_ptr<RunRegistry> registry = run_registry(*configuration.services);
  // Without a registry from the services, a private one still gives the live run an observer and
  // an unregistration.
  if (!registry) registry = std::make_shared<RunRegistry>();
  const Request request = guard.request;
  auto live_run = std::make_shared<LiveRun>(std::move(guard), registry->observer());
  registry->register_live_run(live_run);
  // The destructor unregisters the live run on every way out of this function, including
  // exceptions.
  struct Unregister {
    LiveRun& run;
    RunRegistry& registry;
    ~Unregister() { unregister_live_run(run, registry); }
  } unregister{*live_run, *registry};

  auto scope = std::make_shared<const RunScope>(RunScope{collection, request, configuration.services->stop()});
  RunContext context = new_run_context(scope, live_run);
  std::vector<PlannedStep> steps;
  if (!planned) {
    push_step_result(context, run_result::Error{to_long_text(planned.error())});
  } else if (auto listed = plan_steps(request, collection); !listed) {
    push_step_result(context, run_result::Error{to_long_text(listed.error())});
  } else {
    steps = std::move(*listed);
  }
  // When planning failed the step list is empty: `drive` saves the empty plan at once and `finish`
  // records the error result.
  Driver driver(configuration, collection, StepPlan(std::move(steps), request), std::move(context), live_run);
  driver.announce_plan();
  driver.drive(execute);
  driver.store_late_changes();
  return driver.finish(keep);
}

std::expected<std::vector<std::int64_t>, StateError> remove_old_runs(WriteTransaction& transaction,
                                                                    std::string_view collection, std::size_t keep) {
  std::vector<std::int64_t> removed;
  auto runs = QT_TRY(open_runs_table(transaction));
  // Walks the collection's rows backward by id, newest first, so positions from `keep` on are the
  // older runs.
  auto rows = QT_TRY(runs.range({std::string(collection), std::numeric_limits<std::int64_t>::min()},
                                {std::string(collection), std::numeric_limits<std::int64_t>::max()},
                                Direction::Backward));
  for (std::size_t i = keep; i < rows.size(); ++i) {
    const auto record = parse_run_record(rows[i].second);
    // Queued or running runs past `keep` stay and are kept on top of the newest ones; rows that
    // fail to parse are removed. With `keep` 2 and five rows, only rows 2 to 4 are candidates.
    if (record && (record->status == RunStatus::Queued || record->status == RunStatus::Running)) continue;
    QT_TRY_VOID(runs.remove(rows[i].first));
    // The id is the key's second part; the caller needs it to find the run's saved log.
    removed.push_back(rows[i].first.second);
  }
  return removed;
}

}  // namespace quarrytide
