// The run actions of the web UI: starting runs (POST /runs, /collections/{collection}/runs and
// /collections/{collection}/repos/{repo}/runs) and stopping runs and steps (DELETE
// /collections/{collection}/runs, …/runs/{id} and …/runs/{id}/steps/{step}). Each handler checks
// the route's target first, reads its form or path, and does its work as one task on the blocking
// pool; the answer is a flash notice, or a web error that the page shows as a failure.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/run_starts.hpp"
#include "ui/action_form.hpp"
#include "ui/action_target.hpp"
#include "web/handlers.hpp"
#include "web/router.hpp"

namespace quarrytide {

struct ServerContext;

// What a start did: what started (every collection: the kind's "doing" phrase; else the runs'
// labels), then what was already running, then what was already waiting (every collection: how
// many; else their labels), joined by "; ". Empty when none.
std::string run_kind_message(const ActionTarget& target, RunKind kind, const WebStarts& starts);

// Starts the order's runs. One run started: 201 with "hx-location" to its page under `base`;
// else the flash alone. A failed start is the `notice-not-submitted` web error.
[[nodiscard]] TaskAnswer start_run_task(ServerContext& server, const RunOrder& order, const std::string& base);

// Stops the collection's runs, or the one run `id`: `notice-stopping`; nothing reached for a named
// run is `notice-not-running-here`, a store that fails `notice-cannot-stop`, both web errors.
[[nodiscard]] TaskAnswer stop_runs_task(ServerContext& server, const std::string& collection,
                                        std::optional<std::int64_t> id);

// Stops one step of a running run: `notice-stopping`, or `notice-not-running-here` when this
// process runs no such run or the run has no such step.
[[nodiscard]] TaskAnswer stop_step_task(ServerContext& server, const std::string& collection, std::int64_t id,
                                        std::uint64_t step);

Handler start_run_post(std::shared_ptr<ServerContext> server);
Handler stop_runs_delete(std::shared_ptr<ServerContext> server);
Handler stop_step_delete(std::shared_ptr<ServerContext> server);

// The bindings of the six routes above.
std::vector<RouteBinding> run_action_bindings(const std::shared_ptr<ServerContext>& server);

}  // namespace quarrytide
