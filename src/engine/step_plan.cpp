/*
 * Tracks which steps of one run may start and how each ended. Each step moves from Pending to
 * Started to Ended. `start_next` hands out the first ready step, and `finish` records its status.
 * `cancel_ready` keeps starting and ending ready steps as cancelled. `failed_needs` reads the
 * stored statuses to explain why a step could not run. `running_` counts the steps that were
 * started and have not ended, and `has_running` reads it.
 */
#include "engine/step_plan.hpp"

#include <algorithm>

namespace quarrytide {
namespace {

// Both kinds of success release a dependent. Any other status, including Skipped or Cancelled,
// counts as a failed need in `add_failed_needs`.
bool succeeded(RunStatus status) {
  return status == RunStatus::Succeeded || status == RunStatus::SucceededWithWarnings;
}

}  // namespace

// `phases_` and `statuses_` are sized from `steps_` after the move, which works because `steps_`
// is declared before them. `predecessors_` is filled by index, so entry i belongs to step i.
StepPlan::StepPlan(std::vector<PlannedStep> steps, const Request& request)
    : steps_(std::move(steps)), phases_(steps_.size(), Phase::Pending), statuses_(steps_.size(), RunStatus::Queued) {
  for (std::size_t index = 0; index < steps_.size(); ++index) {
    predecessors_.push_back(implicit_predecessor(request, index));
  }
}

bool StepPlan::is_ready(std::size_t step) const {
  // A step that has started or ended is never ready again, so `start_next` never returns the same
  // step twice.
  if (phases_[step] != Phase::Pending) return false;
  const auto ended = [&](std::size_t other) { return phases_[other] == Phase::Ended; };
  // Only an Ended need releases the step, not a Started one. A step without a predecessor waits on
  // its needs alone.
  return std::ranges::all_of(steps_[step].needs, ended) && (!predecessors_[step] || ended(*predecessors_[step]));
}

std::optional<std::size_t> StepPlan::start_next() {
  // The scan runs in plan order, so the lowest ready index wins. For example, if steps 2 and 5 are
  // both ready, step 2 is returned.
  for (std::size_t index = 0; index < steps_.size(); ++index) {
    if (!is_ready(index)) continue;
    phases_[index] = Phase::Started;
    ++running_;
    return index;
  }
  return std::nullopt;
}

void StepPlan::finish(std::size_t step, RunStatus status) {
  // `running_` is lowered only for a step counted by `start_next`, so finishing a step that never
  // started leaves the count as it was.
  if (phases_[step] == Phase::Started) --running_;
  phases_[step] = Phase::Ended;
  statuses_[step] = status;
}

CancelledSteps StepPlan::cancel_ready() {
  CancelledSteps cancelled;
  // Each cancelled step is Ended, which can make its dependents ready on the next pass. A chain
  // A→B→C is cancelled in one call, while steps that need a running step stay Pending.
  while (auto step = start_next()) {
    finish(*step, RunStatus::Cancelled);
    cancelled.steps.push_back(*step);
    const StepKind& kind = steps_[*step].kind;
    // Only a check that reads a subset leaves that subset owed. A check with any other reading
    // adds no owed subset.
    if (const auto* check = std::get_if<step_kind::Check>(&kind)) {
      if (const auto* subset = std::get_if<CheckReading::Subset>(&check->reading.value)) {
        cancelled.owed_subsets.push_back(SubsetChecked{check->repo, subset->n, SubsetOutcome::CheckOwed});
      }
    } else if (std::holds_alternative<step_kind::Copy>(kind)) {
      cancelled.copies.push_back(*step);
    }
  }
  return cancelled;
}

bool StepPlan::add_failed_needs(const std::vector<std::size_t>& needs, std::vector<std::size_t>& failed) const {
  bool any = false;
  for (std::size_t need : needs) {
    // A skipped need is replaced by whatever kept it from running, when anything did. Example:
    // step 3 needs step 2 (Skipped), and step 2 needs step 1 (Failed); the result is [1]. If step
    // 2 was skipped but all its needs succeeded, the result is [2]. The `find` keeps each step
    // once. The return value tells whether any need did not succeed.
    if (succeeded(statuses_[need])) continue;
    any = true;
    if (statuses_[need] == RunStatus::Skipped && add_failed_needs(steps_[need].needs, failed)) continue;
    if (std::ranges::find(failed, need) == failed.end()) failed.push_back(need);
  }
  return any;
}

std::vector<std::size_t> StepPlan::failed_needs(std::size_t step) const {
  std::vector<std::size_t> failed;
  add_failed_needs(steps_[step].needs, failed);
  return failed;
}

}  // namespace quarrytide
