#include "server/run_worker.hpp"

#include <algorithm>
#include <utility>

#include "engine/result_text.hpp"
#include "health/status_notify.hpp"
#include "server/keep_awake.hpp"
#include "state/request.hpp"
#include "state/run_rows.hpp"
#include "sys/free_memory.hpp"

namespace quarrytide {

namespace {

// The end of every run, also one that ends abnormally: the count first, so that a stop woken by
// the mark sees it lowered.
class RunEnd {
 public:
  RunEnd(ServerContext& server, std::string collection, RunKind kind)
      : server_(server), collection_(std::move(collection)), kind_(kind) {}
  RunEnd(const RunEnd&) = delete;
  RunEnd& operator=(const RunEnd&) = delete;
  ~RunEnd() {
    server_.started_runs.remove(collection_, kind_);
    const bool last = server_.running_runs.fetch_sub(1, std::memory_order_acq_rel) == 1;
    server_.changes.mark_collection_changed(collection_);
    server_.wake.notify();
    // What the runs used is given back once none runs.
    if (last) sys::give_back_free_memory();
  }

 private:
  ServerContext& server_;
  std::string collection_;
  RunKind kind_;
};

// A web run that the server's stop interrupted is registered again; its guard leaves it queued
// while the process stops, for the next start to run it.
void queue_again_when_interrupted(const Services& services, const RunJob& job, const Request& request) {
  if (job.trigger != Trigger::Web || !services.stopping()) return;
  const StateStore& store = *services.store;
  const std::optional<RunRecord> record = read_run_record(store, job.collection, job.id);
  if (!record || record->status != RunStatus::Interrupted) return;
  if (auto again = register_run(store, job.collection, request, Trigger::Web)) {
    again->stop = services.stop();
    drop_run_guard(std::move(*again));
  }
}

}  // namespace

std::optional<RunResult> first_failure(const std::vector<RunResult>& results) {
  auto found = std::ranges::find_if(
      results, [](const RunResult& result) { return step_result_level(result) == ResultLevel::Failure; });
  if (found == results.end()) return std::nullopt;
  return *found;
}

RequestResults run_worker(ServerContext& server, RunJob job) {
  RunEnd end(server, job.collection, request_kind(job.guard->request));
  const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  const Request request = job.guard->request;
  std::optional<Collection> collection =
      configuration ? find_collection(*configuration, job.collection) : std::nullopt;
  if (!collection || !configuration->services->store) {
    drop_run_guard(std::move(*job.guard));
    return RequestResults{.collection = job.collection};
  }

  RequestResults outcome;
  {
    const sys::KeepAwake awake = keep_awake_for_run(job.collection);
    InflightSet inflight;
    outcome = execute_request(*configuration, *collection, std::move(*job.guard), inflight, server.execute);
  }
  emit_run_outcome_event(job.collection, outcome.results, describe_run_result);
  if (job.trigger == Trigger::Web) {
    if (std::optional<RunResult> failure = first_failure(outcome.results)) {
      server.ui_events.send(notice::RunFailed{job.collection, std::move(*failure)});
    }
  }
  (void)notify_collection_on_change(*configuration, *collection);
  queue_again_when_interrupted(*configuration->services, job, request);
  return outcome;
}

}  // namespace quarrytide
