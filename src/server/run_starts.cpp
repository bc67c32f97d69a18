/*
 * Starts runs for the server: `start_run` queues a request under a mutex and hands the run to a
 * worker thread, and the web, dry-run, scheduler and resume paths all go through it. Each loop of
 * starts uses one configuration snapshot taken by its caller, so a reload meanwhile does not
 * change what that loop sees. The scheduler tick gathers the earliest future time worth waking for
 * (retries, overdue repositories, the next due request) and starts what is due now after checking
 * it again. Cancelling marks live runs in the run registry and removes queued rows whose lock is
 * still held.
 */
#include "server/run_starts.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/next_change.hpp"
#include "engine/holds_wait_log.hpp"
#include "engine/requests.hpp"
#include "engine/run_registry.hpp"
#include "state/request.hpp"
#include "health/status_notify.hpp"
#include "runs/events.hpp"
#include "schedule/backup_times.hpp"
#include "server/run_worker.hpp"
#include "schedule/due_requests.hpp"
#include "state/ledger_store.hpp"
#include "state/lock_files.hpp"
#include "state/run_locks.hpp"
#include "state/run_store.hpp"
#include "state/run_text.hpp"

namespace quarrytide {

std::expected<RunStart, StateError> start_run(ServerContext& server,
                                              const std::shared_ptr<const Configuration>& configuration,
                                              std::string_view collection_name, Request request, Trigger trigger,
                                              std::function<void(const RequestResults&)> ended) {
  std::optional<Collection> collection = find_collection(*configuration, collection_name);
  // No known collection or no state store is not an error: the caller gets `RunNotStarted` without
  // a status.
  if (!collection || !configuration->services->store) return RunNotStarted{};
  std::unique_lock entering(server.run_entry_mutex);
  // Two clicks that arrive together must not both find nothing queued.
  auto entered =
      enqueue_request(*configuration, *configuration->services->store, *collection, std::move(request), trigger);
  // The lock covers only the enqueue; everything after it, including the hand-off to a thread,
  // runs unlocked.
  entering.unlock();
  if (!entered) return std::unexpected(std::move(entered.error()));
  // An equal request that is already queued or running is reported with that run's status, which
  // `start_web_run` uses to tell running from queued.
  if (const auto* queued = std::get_if<AlreadyQueued>(&*entered)) return RunNotStarted{queued->record.status};
  // The guard goes into a shared_ptr so that the worker's job can carry it while the failure path
  // below can still reach it.
  auto guard = std::make_shared<RunGuard>(std::move(std::get<RunGuard>(*entered)));
  const std::string& name = collection->name();
  RunStarted started{guard->record.id, run_kind_doing_text(guard->request, name)};
  emit_server_event(name, server_event::Requested{guard->record.label,
                                                  trigger_who_text(trigger == Trigger::Web ? Trigger::Web
                                                                                           : Trigger::Schedule)});
  server.changes.mark_collection_changed(name);
  // Counted before the thread starts, so that a stop never sees a run whose count is missing.
  server.running_runs.fetch_add(1, std::memory_order_acq_rel);
  server.started_runs.add(name, request_kind(guard->request));
  // A run that waits for a worker says so, as a run that waits for its turn does.
  const std::shared_ptr<RunRegistry> registry = run_registry(*configuration->services);
  const std::int64_t id = guard->record.id;
  // Handed to the worker pool for a job that must wait: it logs the wait and, when there is a
  // registry, shows it as the run's activity.
  const auto waits = [&] {
    ReportedWait reported;
    log_holds_wait(reported, name, run_activity::WaitingForWorker{});
    if (registry) set_waiting_activity(*registry, name, id, run_activity::WaitingForWorker{});
  };
  auto handed = server.run_workers.run(
      [&server, registry, job = RunJob{guard, name, id, trigger}, ended = std::move(ended)]() mutable {
        // Once a worker runs the job, the waiting activity is cleared before the run's own work
        // starts.
        if (registry) set_waiting_activity(*registry, job.collection, job.id, std::nullopt);
        const RequestResults results = run_worker(server, std::move(job));
        if (ended) ended(results);
      },
      waits, server.start_thread);
  // Undoes the start step by step: the started-runs entry, the guard and the running count, then
  // marks the collection changed again.
  if (!handed) {
    const std::error_code failed = handed.error();
    // The body never ran: the guard is still ours to end.
    server.started_runs.remove(name, request_kind(guard->request));
    drop_run_guard(std::move(*guard));
    server.running_runs.fetch_sub(1, std::memory_order_acq_rel);
    server.changes.mark_collection_changed(name);
    return std::unexpected(StateError::NoRunThread{name, id, failed});
  }
  return started;
}

std::string to_text(const WebStartFailure& failure) {
  return std::visit(
      [](const auto& error) -> std::string {
        // Engine errors use their long text; every other alternative uses its own `to_text`.
        if constexpr (std::is_same_v<std::decay_t<decltype(error)>, EngineError>) {
          return to_long_text(error);
        } else {
          return to_text(error);
        }
      },
      failure.error);
}

std::expected<WebStarts, WebStartFailure> start_web_run(ServerContext& server, const WebRunSelection& selection) {
  const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  auto targets = resolve_request_targets(*configuration, selection.scope, selection.kind, selection.options);
  if (!targets) return std::unexpected(WebStartFailure{std::move(targets.error()), {}});
  WebStarts starts;
  for (auto& [name, request] : *targets) {
    std::string label = run_kind_label_text(request, name);
    auto start = start_run(server, configuration, name, std::move(request), Trigger::Web);
    // The first failure stops the loop; the runs already started are carried in the failure.
    if (!start) return std::unexpected(WebStartFailure{std::move(start.error()), std::move(starts.started)});
    if (auto* started = std::get_if<RunStarted>(&*start)) {
      starts.started.push_back(WebStartedRun{name, started->id, std::move(started->doing), std::move(label)});
    } else {
      // A target that was not started counts as running only when the blocking run's status is
      // Running; any other status, or none, reads as not running.
      const bool running = std::get<RunNotStarted>(*start).other == RunStatus::Running;
      starts.not_started.push_back(WebNotStarted{std::move(label), running});
    }
  }
  return starts;
}

std::expected<std::vector<RunResult>, WebStartFailure> run_web_dry_run(ServerContext& server,
                                                                       const WebRunSelection& selection) {
  const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  auto targets = resolve_request_targets(*configuration, selection.scope, selection.kind, selection.options);
  if (!targets) return std::unexpected(WebStartFailure{std::move(targets.error()), {}});
  // Counts the runs still in flight and gathers their results; it is shared so that each ending
  // worker can reach it apart from this frame.
  struct Ends {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
    std::vector<RunResult> results;
  };
  const auto ends = std::make_shared<Ends>();
  const auto on_end = [ends](const RequestResults& done) {
    std::lock_guard lock(ends->mutex);
    ends->results.insert(ends->results.end(), done.results.begin(), done.results.end());
    --ends->running;
    ends->ended.notify_all();
  };
  std::vector<WebStartedRun> started;
  for (auto& [name, request] : *targets) {
    std::string label = run_kind_label_text(request, name);
    {
      std::lock_guard lock(ends->mutex);
      // Counted before `start_run`, since the worker may end and decrement before `start_run`
      // returns.
      ++ends->running;
    }
    auto start = start_run(server, configuration, name, std::move(request), Trigger::Web, on_end);
    const auto* running = start ? std::get_if<RunStarted>(&*start) : nullptr;
    // Takes back the count for a start that left no worker running, either an error or an equal
    // request already queued; only the latter adds a RunningAlready result.
    if (running == nullptr) {
      // An equal request is queued already: it says nothing of this one.
      std::lock_guard lock(ends->mutex);
      --ends->running;
      if (start) ends->results.push_back(run_result::RunningAlready{});
    }
    if (!start) return std::unexpected(WebStartFailure{std::move(start.error()), std::move(started)});
    if (running != nullptr) started.push_back(WebStartedRun{name, running->id, running->doing, std::move(label)});
  }
  std::unique_lock lock(ends->mutex);
  // Blocks until every started run's `on_end` has run; with none started it returns at once.
  ends->ended.wait(lock, [&] { return ends->running == 0; });
  return ends->results;
}

namespace {

// When each repository of the collection becomes overdue: the scheduler wakes up then, so that
// the overdue state is noticed even when nothing falls due.
void add_stale_times(const Collection& collection, const Ledger& ledger, std::vector<Timestamp>& candidates) {
  // Every repository's overdue time is computed against one reference taken from the collection's
  // newest backup times in the ledger.
  const std::optional<Timestamp> reference = newest_backup_times(collection, ledger).reference;
  for (const Repository& repository : collection.repositories()) {
    if (auto stale = repo_stale_at(collection, repository.profile_name(), ledger, reference)) {
      candidates.push_back(*stale);
    }
  }
}

// Reads the clock and the ledger again and asks anew, so a request computed earlier in the tick
// starts only if it is still due now.
bool still_due(const Configuration& configuration, const Collection& collection, const Request& request) {
  const Timestamp now = configuration.services->now();
  auto due = due_requests(configuration, collection, load_ledger(*configuration.services->store), now);
  if (!due) return false;
  return std::ranges::any_of(*due, [&](const DueRequest& item) {
    return item.request == request && item.due && *item.due <= now;
  });
}

}  // namespace

std::optional<Timestamp> scheduler_tick(ServerContext& server) {
  // While rustic is refused, nothing starts and no wake-up time is given.
  if (server.rustic_refused) return std::nullopt;
  const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  if (!configuration || !configuration->services->store) return std::nullopt;
  const StateStore& store = *configuration->services->store;
  const Timestamp now = store.clock->clock_now();
  const Ledger ledger = load_ledger(store);
  // Candidate wake-up times are the ledger's retries, each repository's overdue time and each
  // collection's next due request; only those after now count.
  std::vector<Timestamp> candidates = ledger_retry_times(ledger);
  std::vector<std::pair<std::string, Request>> starts;
  for (const Collection& collection : list_collections(*configuration)) {
    add_stale_times(collection, ledger, candidates);
    auto due = due_requests(*configuration, collection, ledger, now);
    // A collection whose schedule cannot be computed is logged and skipped, and the others still
    // go on.
    if (!due) {
      emit_log_event(collection.name(), log_event::NotScheduled{to_long_text(due.error())});
      continue;
    }
    RunsNow runs = runs_now(std::move(*due), now);
    if (runs.next) candidates.push_back(*runs.next->due);
    for (Request& request : runs.now) starts.emplace_back(collection.name(), std::move(request));
  }
  NextChange next;
  for (Timestamp candidate : candidates) {
    if (candidate > now) next.lower(candidate);
  }
  // Starts happen only after every collection was scanned. Each is skipped when this server
  // already started the same kind, the store shows it running, or it is no longer due; a
  // collection not found falls through to `start_run`, which then reports `RunNotStarted`.
  for (auto& [name, request] : starts) {
    if (std::optional<Collection> collection = find_collection(*configuration, name)) {
      if (server.started_runs.contains(name, request_kind(request))) continue;
      if (is_kind_running(*configuration->services->store, name, request)) continue;
      if (!still_due(*configuration, *collection, request)) continue;
    }
    auto started = start_run(server, configuration, name, std::move(request), Trigger::Schedule);
    if (!started) emit_log_event(name, log_event::Error{to_text(started.error())});
  }
  return next.at();
}

std::optional<Timestamp> scheduler_pass(ServerContext& server) {
  // Begins with the tick's wake-up time and lowers it to each collection's next notification time.
  NextChange next(scheduler_tick(server));
  const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  if (!configuration || !configuration->services->store) return next.at();
  for (const Collection& collection : list_collections(*configuration)) {
    next.lower(notify_collection_on_change(*configuration, collection));
  }
  return next.at();
}

bool cancel_run(ServerContext& server, std::string_view collection, std::int64_t run, std::size_t step) {
  const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  const auto registry = configuration ? run_registry(*configuration->services) : nullptr;
  if (!registry) return false;
  for (const std::shared_ptr<LiveRun>& live : find_registered_run(*registry, collection)) {
    if (live->run_id() != run) continue;
    // A step index past the run's steps fails at once, without trying later registered runs.
    if (step >= live->record().steps.size()) return false;
    live->mark_step(step);
    return true;
  }
  return false;
}

std::expected<std::size_t, StateError> end_run_from_web(ServerContext& server, std::string_view collection,
                                                        std::optional<std::int64_t> id) {
  const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  // Without a configuration nothing is reached and no event is sent.
  if (!configuration) return 0;
  const Services& services = *configuration->services;
  std::size_t reached = 0;
  if (const auto registry = run_registry(services)) {
    for (const std::shared_ptr<LiveRun>& live : find_registered_run(*registry, collection)) {
      // With no id every live run of the collection is marked; with one, only that run.
      if (id && live->run_id() != *id) continue;
      live->mark_run();
      ++reached;
    }
  }
  if (services.store) {
    for (const RunRecord& record : list_unfinished_runs(*services.store, collection)) {
      if (record.status != RunStatus::Queued || (id && record.id != *id)) continue;
      // A record whose owner is gone is left for the next server start to settle.
      if (!is_resource_locked(*services.store, record)) continue;
      auto removed = discard_queued_run(*services.store, collection, record.id);
      if (!removed) return std::unexpected(std::move(removed.error()));
      // Only a row that was actually removed counts toward `reached`.
      if (*removed) ++reached;
    }
  }
  if (reached > 0) {
    const std::optional<Collection> known = find_collection(*configuration, collection);
    // The event and the change mark use the configuration's name for the collection when it is
    // known, else the text given.
    const std::string name = known ? known->name() : std::string(collection);
    emit_server_event(name, server_event::CancelledFromWeb{});
    server.changes.mark_collection_changed(name);
  }
  return reached;
}

ResumeServices::StartRun resume_start_run(ServerContext& server) {
  return [&server](std::string_view collection, const Request& request,
                   Trigger trigger) -> std::expected<void, std::string> {
    // Each resumed start takes a fresh configuration snapshot, and the request is copied because
    // `start_run` takes it by value.
    auto started = start_run(server, configuration_snapshot(server), collection, request, trigger);
    if (!started) return std::unexpected(to_text(started.error()));
    return {};
  };
}

}  // namespace quarrytide
