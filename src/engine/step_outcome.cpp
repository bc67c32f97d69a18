/*
 * Ends steps and stores what they changed. finish_step turns the step's outcome into a result,
 * adds it to the run and records a StepEnded ledger change. During a live run with a current step,
 * ledger and inventory changes wait in the state's per-step lists under the step-end mutex;
 * otherwise they go to the store at once. Ledger failures are logged as state-not-kept events, not
 * returned.
 */
#include "engine/step_outcome.hpp"

#include "engine/result_text.hpp"
#include "engine/step_rows.hpp"
#include "engine/step_support.hpp"
#include "profiles/configuration.hpp"
#include "state/ledger_store.hpp"
#include "state/state_log.hpp"

namespace quarrytide {
namespace {

// A held-back result, or a stopped failure: the step was cancelled rather than failed.
bool cancels(const RunResult& result) { return result_status(result) == RunStatus::Cancelled; }

}  // namespace

void save_state_or_log(const StateStore& store, std::string_view name, std::span<const LedgerChange> changes) {
  auto applied = apply_ledger_change(store, changes);
  if (!applied) emit_state_log_event(name, log_event::StateNotKept{to_long_text(applied.error())});
}

void save_at_step_end(const Configuration& configuration, const RunContext& context,
                      std::vector<LedgerChange> changes) {
  // With no store, or nothing to save, nothing is queued either.
  if (!configuration.services->store || changes.empty()) return;
  const auto index = context.sink.current_step();
  if (context.live_run && index) {
    std::lock_guard lock(context.state->step_end_mutex);
    // operator[] creates the step's waiting list on first use, and changes append in call order.
    auto& waiting = context.state->step_end_changes[*index];
    for (auto& change : changes) waiting.push_back(std::move(change));
    return;
  }
  save_state_or_log(*configuration.services->store, context.collection().name(), changes);
}

void save_inventory_at_step_end(const Configuration& configuration, const RunContext& context,
                                InventoryChange change, std::vector<LedgerChange> ledger_changes) {
  if (!configuration.services->store) return;
  const auto index = context.sink.current_step();
  if (context.live_run && index) {
    std::lock_guard lock(context.state->step_end_mutex);
    context.state->step_end_inventories[*index].push_back(std::move(change));
    auto& waiting = context.state->step_end_changes[*index];
    for (auto& ledger_change : ledger_changes) waiting.push_back(std::move(ledger_change));
    return;
  }
  // The single change is passed as a one-element span over the local.
  store_inventory_changes(*configuration.services->store, std::span(&change, 1), ledger_changes);
}

void finish_step(const Configuration& configuration, const RunContext& context, Timestamp started,
                 StepOutcome outcome) {
  RunResult result;
  if (outcome) {
    result = std::move(*outcome);
  } else {
    // An error outcome is labelled by the current planned step when there is one. It is marked
    // stopped when the step is stopping.
    const auto step = current_planned_step(context);
    result = step_label_text(step ? &*step : nullptr, outcome.error(), step_stopping(context));
  }
  push_step_result(context, result);
  record_step_outcome(configuration, context, started, result);
}

void record_step_outcome(const Configuration& configuration, const RunContext& context, Timestamp started,
                         const RunResult& result) {
  if (!configuration.services->store) return;
  const auto index = context.sink.current_step();
  const auto step = current_planned_step(context);
  // Nothing is recorded outside a step, or for a step that has no key.
  if (!index || !step) return;
  auto key = step_key_of(*step, context.collection().name());
  if (!key) return;
  RunCallSink sink = context.sink;
  // A cancelled result is recorded only when a stop was asked for this step; a cancellation for
  // any other reason leaves no StepEnded.
  if (cancels(result) && !sink.step_stop_asked()) return;
  std::vector<LedgerChange> changes{StepEnded{.by = run_step_ref(context.live_run.get(), index),
                                              .key = std::move(*key),
                                              .result = make_result_record(result),
                                              .status = result_status(result),
                                              .started = started,
                                              .ended = configuration.services->now()}};
  save_at_step_end(configuration, context, std::move(changes));
}

}  // namespace quarrytide
