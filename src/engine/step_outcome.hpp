// The end of every step: its result (an error becomes the step's `failed` result) goes to the
// run context, which logs it and keeps it with the step, and its outcome goes to the ledger,
// from which what is due, the health and the pages read when each step last succeeded, failed
// or was cancelled. A ledger write that fails is logged (`state-not-kept`) and never fails the
// step. Runs on the step's thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "engine/run_context.hpp"
#include "runs/run_result.hpp"
#include "state/inventory.hpp"
#include "state/ledger.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

struct Configuration;

// Applies the changes in one transaction; a failure is logged as `state-not-kept` in the
// collection's (or repository's) context.
void save_state_or_log(const StateStore& store, std::string_view name, std::span<const LedgerChange> changes);

// Ledger changes that a step makes as it ends: in a live run they wait in the run's state for
// the driver, which stores them with the step's end in the run's record; otherwise (no live run,
// no step) `save_state_or_log` at once.
void save_at_step_end(const Configuration& configuration, const RunContext& context,
                      std::vector<LedgerChange> changes);

// The same for a change of a repository's inventory, with the ledger changes that it tells; they
// are stored in one transaction either way.
void save_inventory_at_step_end(const Configuration& configuration, const RunContext& context,
                                InventoryChange change, std::vector<LedgerChange> ledger_changes = {});

// What a step runner ends with: its result, or its error's text with every cause.
using StepOutcome = std::expected<RunResult, std::string>;

// Pushes the result (an error as the step's `failed` result) and records the step's outcome.
void finish_step(const Configuration& configuration, const RunContext& context, Timestamp started,
                 StepOutcome outcome);

// Writes the step's outcome into the ledger, except for a context without a step, a step the
// ledger does not keep, and a held-back or stopped result of a step that nobody asked to stop
// (a stop by the process's shutdown leaves the ledger as it was); through `save_at_step_end`.
void record_step_outcome(const Configuration& configuration, const RunContext& context, Timestamp started,
                         const RunResult& result);

}  // namespace quarrytide
