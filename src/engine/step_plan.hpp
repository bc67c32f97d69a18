// `StepPlan`: which steps of one run may start, as the run's steps end. It knows each step's
// needs and the step it waits for besides them, what started and how each ended; it starts no
// thread and stores nothing (the run driver does both, from what the plan says). Owned and
// called by the driver's thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/run_plan.hpp"
#include "runs/run_vocabulary.hpp"
#include "state/ledger.hpp"
#include "state/request.hpp"

namespace quarrytide {

// The steps a stop cancelled before they started, and what the store must learn of them: the
// check subsets they leave owed, and the copies among them (whose end the ledger keeps once a
// copy of the run started, so that the target's watermark is not read as current).
struct CancelledSteps {
  std::vector<std::size_t> steps;
  std::vector<SubsetChecked> owed_subsets;
  std::vector<std::size_t> copies;
};

class StepPlan {
 public:
  // The plan of `steps`, in order; each also waits for its implicit predecessor in `request`.
  StepPlan(std::vector<PlannedStep> steps, const Request& request);

  const std::vector<PlannedStep>& steps() const { return steps_; }

  // The first step not started whose needs and predecessor have all ended; the step counts as
  // started from here. None when no step is ready now.
  [[nodiscard]] std::optional<std::size_t> start_next();

  // Takes the end of a started step with its status.
  void finish(std::size_t step, RunStatus status);

  // Ends every step that is ready now, and every one that becomes ready through that, as
  // cancelled; steps that still wait for a running one stay pending.
  [[nodiscard]] CancelledSteps cancel_ready();

  // The steps that kept `step` from running, each once and in order met: a need that did not
  // succeed, or for a need that was skipped itself what kept that one from running (the need
  // itself when nothing did). Empty when every need succeeded.
  [[nodiscard]] std::vector<std::size_t> failed_needs(std::size_t step) const;

  // Whether a started step has not ended yet.
  [[nodiscard]] bool has_running() const { return running_ > 0; }

 private:
  enum class Phase : std::uint8_t { Pending, Started, Ended };
  bool is_ready(std::size_t step) const;
  bool add_failed_needs(const std::vector<std::size_t>& needs, std::vector<std::size_t>& failed) const;

  std::vector<PlannedStep> steps_;
  std::vector<std::optional<std::size_t>> predecessors_;
  std::vector<Phase> phases_;
  std::vector<RunStatus> statuses_;
  std::size_t running_ = 0;
};

}  // namespace quarrytide
