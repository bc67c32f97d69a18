#include "engine/run_driver.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>
#include <thread>

#include "base/process_signal.hpp"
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
#include "engine/step_rows.hpp"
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
  Timestamp started;
};

// The run's unbounded channel of completions; only the driver receives.
class CompletionChannel {
 public:
  void send(Completion completion) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(completion);
    }
    ready_.notify_one();
  }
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

bool succeeded(RunStatus status) {
  return status == RunStatus::Succeeded || status == RunStatus::SucceededWithWarnings;
}

// The driver's own state of one run.
struct Driver {
  const Configuration& configuration;
  const Collection& collection;
  std::vector<PlannedStep> plan;
  RunContext context;
  std::shared_ptr<LiveRun> live_run;
  std::mutex table_mutex;
  std::vector<StepRecord> table;

  Timestamp now() const { return live_run->clock().clock_now(); }

  // The ledger and inventory changes of steps not stored yet, and whether the record changed
  // since its last save.
  std::vector<LedgerChange> unsaved_ledger;
  std::vector<InventoryChange> unsaved_inventories;
  bool unsaved = false;

  // Takes the waiting changes of the step, or of every step.
  void take_step_changes(std::optional<std::size_t> index) {
    std::lock_guard changes_lock(context.state->step_end_mutex);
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
    take(context.state->step_end_changes, unsaved_ledger);
    take(context.state->step_end_inventories, unsaved_inventories);
  }

  // Ends the step in the table and the record, taking the step's ledger changes along; both are
  // stored by the next `save`.
  void record_step_state(std::size_t index, RunStatus status, std::optional<Timestamp> started) {
    std::lock_guard lock(table_mutex);
    StepRecord record = initial_step_record(plan[index].kind, plan[index].needs);
    record.status = status;
    for (const auto& result : step_results(context, index)) record.results.push_back(make_result_record(result));
    if (table[index].started && started) {
      record.started = started;
      record.finished = now();
    }
    table[index] = std::move(record);
    live_run->set_run_steps(table, LiveRun::SaveWhen::Later);
    take_step_changes(index);
    unsaved = true;
  }

  // Stores what changed since the last save, in one transaction: the steps that ended and
  // started meanwhile, and the ledger and inventory changes of the ended ones.
  void save() {
    if (!unsaved) return;
    live_run->save_record(unsaved_ledger, unsaved_inventories);
    unsaved_ledger.clear();
    unsaved_inventories.clear();
    unsaved = false;
  }
};

// What kept a step from running, as the labels of steps that failed, each once: a need that did
// not succeed, or for a need that was skipped itself what kept that one from running (the need
// itself when nothing did). Whether there was any. The caller holds the table's lock.
bool add_failed_needs(const Driver& driver, const std::vector<std::size_t>& needs, std::vector<std::string>& labels) {
  bool any = false;
  for (std::size_t need : needs) {
    const StepRecord& record = driver.table[need];
    if (succeeded(record.status)) continue;
    any = true;
    if (record.status == RunStatus::Skipped && add_failed_needs(driver, driver.plan[need].needs, labels)) continue;
    if (std::ranges::find(labels, record.label) == labels.end()) labels.push_back(record.label);
  }
  return any;
}

void step_thread_body(const StepExecutor& execute, const Configuration& configuration, RunContext context,
                      StepKind kind, std::size_t index, Timestamp started, CompletionChannel& channel) {
  try {
    execute(configuration, context, kind);
  } catch (const std::exception& error) {
    RunCallSink sink = context.sink;
    push_step_result(context, step_label_text(&kind, error.what(), sink.step_stop_asked()));
  } catch (...) {
    RunCallSink sink = context.sink;
    push_step_result(context, step_label_text(&kind, "unknown failure", sink.step_stop_asked()));
  }
  channel.send({index, started});
}

bool interrupted() { return ProcessSignal::instance().interrupted(); }

}  // namespace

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
    const bool broken = std::ranges::any_of(configuration.problems,
                                            [&](const ProfileProblem& problem) { return problem.name == copy->to; });
    push_step_result(context, run_result::CopyTargetUnusable{copy->to, broken});
  } else if (const auto* forget = std::get_if<step_kind::Forget>(&step)) {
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
  inflight.started = true;
  auto planned = plan_run(configuration, collection, guard.request);
  if (planned) {
    guard.request = *planned;
    run_lock_label(guard.record, guard.request);
  }
  guard.record.started = guard.store.clock->clock_now();
  guard.record.status = RunStatus::Running;
  // Stored with the planned steps below.

  std::shared_ptr<RunRegistry> registry =
      configuration.services->registry ? configuration.services->registry : std::make_shared<RunRegistry>();
  const Request request = guard.request;
  auto live_run = std::make_shared<LiveRun>(std::move(guard), registry->observer());
  registry->register_live_run(live_run);
  struct Unregister {
    LiveRun& run;
    RunRegistry& registry;
    ~Unregister() { unregister_live_run(run, registry); }
  } unregister{*live_run, *registry};

  auto scope = std::make_shared<const RunScope>(RunScope{collection, request});
  Driver driver{configuration, collection, {}, new_run_context(scope, live_run), live_run, {}, {}, {}, {}, false};
  if (!planned) {
    push_step_result(driver.context, run_result::Error{to_long_text(planned.error())});
  } else if (auto steps = plan_steps(request, collection); !steps) {
    push_step_result(driver.context, run_result::Error{to_long_text(steps.error())});
  } else {
    driver.plan = std::move(*steps);
  }
  {
    std::lock_guard lock(driver.context.state->plan_mutex);
    for (const auto& step : driver.plan) driver.context.state->plan.push_back(step.kind);
  }
  for (const auto& step : driver.plan) driver.table.push_back(initial_step_record(step.kind, step.needs));
  // Stored with the first steps' start.
  live_run->set_run_steps(driver.table, LiveRun::SaveWhen::Later);
  driver.unsaved = true;

  const std::size_t count = driver.plan.size();
  std::vector<bool> started(count, false), done(count, false);
  std::size_t running = 0;
  CompletionChannel channel;
  std::vector<std::thread> threads;
  const bool plan_failed = !planned;

  while (true) {
    for (std::size_t i = 0; i < count; ++i) {
      if (started[i]) continue;
      const PlannedStep& step = driver.plan[i];
      const bool needs_done = std::ranges::all_of(step.needs, [&](std::size_t need) { return done[need]; });
      const auto predecessor = plan_failed ? std::nullopt : implicit_predecessor(request, i);
      if (!needs_done || (predecessor && !done[*predecessor])) continue;
      started[i] = true;
      const Timestamp t = driver.now();
      const RunContext step_context = driver.context.for_step(i);
      std::vector<std::string> unmet;
      {
        std::lock_guard lock(driver.table_mutex);
        add_failed_needs(driver, step.needs, unmet);
      }
      if (live_run->is_marked(std::nullopt) || interrupted()) {
        if (const auto* check = std::get_if<step_kind::Check>(&step.kind)) {
          if (const auto* subset = std::get_if<CheckReading::Subset>(&check->reading.value);
              subset && configuration.services->store) {
            driver.unsaved_ledger.push_back(SubsetChecked{check->repo, subset->n, SubsetOutcome::CheckOwed});
          }
        } else if (std::holds_alternative<step_kind::Copy>(step.kind) && driver.context.state->copy_started &&
                   live_run->is_marked(std::nullopt) && configuration.services->store) {
          const RunResult cancelled = run_result::Failed{describe_step(step.kind), "cancelled", true};
          driver.unsaved_ledger.push_back(StepEnded{.by = run_step_ref(live_run.get(), i),
                                                    .key = *step_key_of(step.kind, collection.name()),
                                                    .result = make_result_record(cancelled),
                                                    .status = RunStatus::Cancelled,
                                                    .started = t,
                                                    .ended = driver.now()});
        }
        driver.record_step_state(i, RunStatus::Cancelled, t);
        done[i] = true;
        continue;
      }
      if (!unmet.empty()) {
        push_step_result(step_context, run_result::Unmet{describe_step(step.kind), std::move(unmet)});
        driver.record_step_state(i, RunStatus::Skipped, t);
        done[i] = true;
        continue;
      }
      {
        std::lock_guard lock(driver.table_mutex);
        driver.table[i].status = RunStatus::Running;
        driver.table[i].started = t;
        live_run->set_run_steps(driver.table, LiveRun::SaveWhen::Later);
        driver.unsaved = true;
      }
      try {
        threads.emplace_back(step_thread_body, std::cref(execute), std::cref(configuration), step_context, step.kind,
                             i, t, std::ref(channel));
        ++running;
      } catch (const std::system_error& error) {
        push_step_result(step_context, step_label_text(&step.kind, error.what(), false));
        driver.record_step_state(i, RunStatus::Failed, t);
        done[i] = true;
        i = std::numeric_limits<std::size_t>::max();  // scan again from the first step
      }
    }
    // The steps that ended and those started on their account are stored together.
    driver.save();
    if (running == 0) break;
    const Completion completion = channel.receive();
    const auto results = step_results(driver.context, completion.step);
    driver.record_step_state(completion.step, step_status(results), completion.started);
    --running;
    done[completion.step] = true;
  }
  for (auto& thread : threads) thread.join();
  // Changes of a step that came after the driver stored that step's end.
  driver.take_step_changes(std::nullopt);
  if (!driver.unsaved_ledger.empty() || !driver.unsaved_inventories.empty()) {
    driver.unsaved = true;
    driver.save();
  }

  const auto results = all_results(driver.context);
  RunStatus status = status_of_worst_level(results);
  if (live_run->is_marked(std::nullopt)) {
    status = RunStatus::Cancelled;
  } else if (interrupted()) {
    status = RunStatus::Interrupted;
  }
  std::vector<ResultRecord> own;
  for (const auto& result : step_results(driver.context, std::nullopt)) own.push_back(make_result_record(result));
  const auto calls = driver.context.sink.calls();

  // The record is saved even when the log's tail cannot be written: a run left unsaved would
  // stay running in the store for ever.
  std::optional<std::string> failure;
  bool kept = true;
  if (auto ended = live_run->end_saved_log(); !ended) failure = ended.error();
  live_run->change_guard([&](RunGuard& run) {
    run.record.finished = run.store.clock->clock_now();
    run.record.status = status;
    run.record.results = std::move(own);
    run.record.calls = calls;
    // The last record and the trimming of old runs share one transaction; should the trimming
    // fail, the record is saved alone.
    std::vector<std::int64_t> removed;
    auto saved = save_run_record(run.store, run.record, run.request,
                                 [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
                                   removed = QT_TRY(remove_old_runs(transaction, run.record.collection, keep));
                                   return {};
                                 });
    if (!saved) {
      removed.clear();
      if (!failure) failure = to_long_text(saved.error());
      if (auto alone = save_run_record(run.store, run.record, run.request); !alone) {
        kept = false;
        return;
      }
    }
    for (std::int64_t id : removed) {
      std::error_code ignored;
      std::filesystem::remove(run_log_path(run.store.folder, run.record.collection, id), ignored);
    }
  });
  if (failure) emit_state_log_event(collection.name(), log_event::RunNotSaved{*failure});
  return RunReport{collection.name(), results, status, kept};
}

std::expected<std::vector<std::int64_t>, StateError> remove_old_runs(WriteTransaction& transaction,
                                                                    std::string_view collection, std::size_t keep) {
  std::vector<std::int64_t> removed;
  auto runs = QT_TRY(open_runs_table(transaction));
  auto rows = QT_TRY(runs.range({std::string(collection), std::numeric_limits<std::int64_t>::min()},
                                {std::string(collection), std::numeric_limits<std::int64_t>::max()},
                                Direction::Backward));
  for (std::size_t i = keep; i < rows.size(); ++i) {
    const auto record = parse_run_record(rows[i].second);
    if (record && (record->status == RunStatus::Queued || record->status == RunStatus::Running)) continue;
    QT_TRY_VOID(runs.remove(rows[i].first));
    removed.push_back(rows[i].first.second);
  }
  return removed;
}

}  // namespace quarrytide
