#include "state/live_runs.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "state/run_locks.hpp"
#include "state/run_store.hpp"

namespace quarrytide {

const StepRecord* running_step(const RunRecord& record) {
  auto found = std::ranges::find(record.steps, RunStatus::Running, &StepRecord::status);
  return found == record.steps.end() ? nullptr : &*found;
}

std::vector<RunRecord> live_running_runs(const StateStore& store) {
  std::vector<RunRecord> runs;
  for (auto& queued : list_queued_requests(store, std::nullopt)) {
    if (running_step(queued.record) == nullptr || !is_resource_locked(store, queued.record)) continue;
    runs.push_back(std::move(queued.record));
  }
  return runs;
}

bool running_step_waits_for(const RunRecord& run, std::string_view label) {
  const StepRecord* step = running_step(run);
  return step != nullptr && step->holds.waiting_for == label;
}

bool running_step_uses(const RunRecord& run, std::string_view label) {
  const StepRecord* step = running_step(run);
  return step != nullptr && std::ranges::find(step->holds.in_use, label) != step->holds.in_use.end();
}

namespace {

std::vector<RunRecord> live_runs_matching(const StateStore& store, std::string_view label,
                                          bool (*matches)(const RunRecord&, std::string_view)) {
  std::vector<RunRecord> matching;
  for (auto& run : live_running_runs(store)) {
    if (matches(run, label)) matching.push_back(std::move(run));
  }
  return matching;
}

}  // namespace

std::vector<RunRecord> runs_waiting_for(const StateStore& store, std::string_view label) {
  return live_runs_matching(store, label, running_step_waits_for);
}

std::vector<RunRecord> runs_using(const StateStore& store, std::string_view label) {
  return live_runs_matching(store, label, running_step_uses);
}

}  // namespace quarrytide
