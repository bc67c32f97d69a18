// How the resident server starts runs: the scheduler's pass starts every request that is due and
// tells when to look again; the web UI's run form starts the runs of what it names; the runs that
// an earlier process left queued start again at start-up. Every start goes through `start_run`,
// which enters the request, announces it and hands the run to a thread of its own; nothing here
// waits for a run. `cancel_run` stops one step of a running run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "engine/engine_error.hpp"
#include "engine/run_driver.hpp"
#include "engine/run_entry.hpp"
#include "engine/run_registry.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "profiles/selection.hpp"
#include "server/resume_unfinished.hpp"
#include "server/run_worker.hpp"
#include "server/server_context.hpp"
#include "state/request.hpp"
#include "state/state_error.hpp"

namespace quarrytide {

struct RunStarted {
  std::int64_t id = 0;
  std::string doing;  // the run's progressive description
};
// The collection is not configured, or an equal request is already queued or running: then
// `other` is the status of that run.
struct RunNotStarted {
  std::optional<RunStatus> other;
};
using RunStart = std::variant<RunStarted, RunNotStarted>;

// Enters the request for the collection of the snapshot, announces it ("… requested by …"),
// counts it in `running_runs` and starts its `run_worker` on a thread of its own. Returns once the
// thread runs. An error of the store, or a thread that cannot start (the run is then ended,
// uncounted, and no thread runs), is the error.
// `ended`, when given, is called on the run's thread with its results once the run has ended.
[[nodiscard]] std::expected<RunStart, StateError> start_run(
    ServerContext& server, const std::shared_ptr<const Configuration>& configuration, std::string_view collection,
    Request request, Trigger trigger, std::function<void(const RequestResults&)> ended = {});

// What the web run form names.
struct WebRunSelection {
  SelectionScope scope;
  RunKind kind = RunKind::Backup;
  RestoreOptions options;
};

struct WebStartedRun {
  std::string collection;
  std::int64_t id = 0;
  std::string doing;
  std::string label;  // the request's label, as the run is recorded with it
};
// A request not started because an equal one is queued (or running, `running`).
struct WebNotStarted {
  std::string label;  // the request's label text
  bool running = false;
  friend bool operator==(const WebNotStarted&, const WebNotStarted&) = default;
};
struct WebStarts {
  std::vector<WebStartedRun> started;  // in the order of the requests
  std::vector<WebNotStarted> not_started;
};
using WebStartError = std::variant<EngineError, StateError>;
// The error that ended the starts, with the runs started before it: those keep running.
struct WebStartFailure {
  WebStartError error;
  std::vector<WebStartedRun> started;
};
std::string to_text(const WebStartFailure& failure);

[[nodiscard]] std::expected<WebStarts, WebStartFailure> start_web_run(ServerContext& server,
                                                                      const WebRunSelection& selection);

// Starts the runs of what the web form names, as `start_web_run` does, and waits until they have
// ended: their results, `running-already` for a request not started because an equal one is
// queued or running. The web form's restore in place runs its dry run so, to ask first.
[[nodiscard]] std::expected<std::vector<RunResult>, WebStartFailure> run_web_dry_run(
    ServerContext& server, const WebRunSelection& selection);

// Starts every request that is due now (one whose kind is running is left for a later pass) and
// returns the earliest later moment at which something falls due, a retry is owed or a
// repository becomes overdue.
std::optional<Timestamp> scheduler_tick(ServerContext& server);

// The tick, then each collection's pending notification; the earliest of the tick's next
// wake-up and the notifications' retries.
std::optional<Timestamp> scheduler_pass(ServerContext& server);

// Asks the step (its index in the run's plan) of a running run of this process to stop. False,
// and nothing marked, when the process runs no such run or the run has no such step.
bool cancel_run(ServerContext& server, std::string_view collection, std::int64_t run, std::size_t step);

// Stops the collection's runs (only the run `id` when given) for the web UI: each running run of
// this process is marked to stop, and each queued run whose owner still holds its run lock (of
// any process) is taken out of the store, which ends its owner's wait. When anything was reached
// the stop is logged and the collection marked changed. How many runs were reached (a queued run
// of this process counts twice); the store's error ends it where it failed.
[[nodiscard]] std::expected<std::size_t, StateError> end_run_from_web(ServerContext& server,
                                                                      std::string_view collection,
                                                                      std::optional<std::int64_t> id);

// The resumption's `start_run`: through this server's current configuration.
ResumeServices::StartRun resume_start_run(ServerContext& server);

}  // namespace quarrytide
