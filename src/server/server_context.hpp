// `ServerContext`: what the resident server's wait loop, web server, run workers, listing jobs and
// watcher callbacks share, built once at start-up and held by shared reference. The current
// configuration sits under a reader-writer lock held only to copy or swap the shared reference,
// so a reload never waits for a run or a page.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/clock.hpp"
#include "engine/run_driver.hpp"
#include "engine/run_registry.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "runs/run_vocabulary.hpp"
#include "server/listings_in_progress.hpp"
#include "server/run_threads.hpp"
#include "server/run_workers.hpp"
#include "server/signals.hpp"
#include "server/started_runs.hpp"
#include "server/tokens.hpp"
#include "server/ui_events.hpp"

namespace quarrytide {

class ListingCache;  // the snapshot listings kept in memory; made by the listings' own module

struct ServerContext {
  Tokens tokens;
  // The process's services, shared by every configuration; their registry is the one of
  // `server_run_registry`.
  std::shared_ptr<Services> services;
  // Runs whose worker thread has not ended yet.
  std::atomic<std::size_t> running_runs{0};
  ChangeSignal changes;
  UiEvents ui_events;
  ShutdownSignal shutdown;
  std::shared_ptr<ListingCache> listing_cache;
  // The current configuration; a reload swaps it under the write lock.
  mutable std::shared_mutex configuration_mutex;
  std::shared_ptr<const Configuration> configuration;
  // Wakes the wait loop for another scheduler pass.
  WakeSignal wake;
  ListingsInProgress listing_in_progress;
  Timestamp started_at;
  StartedRuns started_runs;
  // Taken while a run is entered, so that two equal requests at once make one run.
  std::mutex run_entry_mutex;
  // Set by a reload that found rustic unusable (gone, too old, no version): no scheduled run starts.
  std::atomic<bool> rustic_refused{false};

  // Starts an operating-system thread running the body; an error when none could start. A
  // joinable thread of `run_threads` unless a test keeps the body to run it itself; the body holds
  // a reference to this context, so its thread must end before the context does.
  std::function<std::error_code(std::function<void()> body)> start_thread =
      [this](std::function<void()> body) { return run_threads.start(std::move(body)); };
  // What carries out each step of a started run.
  StepExecutor execute = execute_step;
  // The bound on the runs that have a thread at once; its workers start through `start_thread`.
  RunWorkers run_workers;
  // The threads that the default `start_thread` started; last, so that its end joins them
  // while the rest of the context still stands.
  RunThreads run_threads;
};

// The server's run registry: every change of a run marks its collection on the change signal.
std::shared_ptr<RunRegistry> server_run_registry(const ChangeSignal& changes);

// The current configuration: the shared reference copied under the read lock.
std::shared_ptr<const Configuration> configuration_snapshot(const ServerContext& server);

// The server's services, copied under the read lock: none before its first configuration.
std::shared_ptr<Services> services_snapshot(const ServerContext& server);

// Puts the configuration in place under the write lock; the first one also gives the server its
// services. The old one lives on while a run or a page holds it.
void replace_configuration(ServerContext& server, std::shared_ptr<const Configuration> configuration);

}  // namespace quarrytide
