// `ServerContext`: what the resident server's wait loop, web server, run workers, listing jobs and
// watcher callbacks share, built once at start-up and held by shared reference. The current
// configuration sits under a reader-writer lock held only to copy or swap the shared reference,
// so a reload never waits for a run or a page. Also `RunThreads`, the joinable threads of the
// server's runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/clock.hpp"
#include "engine/run_driver.hpp"
#include "engine/run_registry.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "runs/run_vocabulary.hpp"
#include "server/listings_in_progress.hpp"
#include "server/signals.hpp"
#include "server/tokens.hpp"
#include "server/ui_events.hpp"

namespace quarrytide {

// The threads of the runs a server started: each joinable, the finished ones joined as later
// ones start and every one joined when the set ends. Any thread may start one.
class RunThreads {
 public:
  RunThreads() = default;
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;
  // Waits for every started thread to end.
  ~RunThreads();

  // Starts a thread running the body; an error when none could start.
  std::error_code start(std::function<void()> body);

  // How many started threads have not been joined yet.
  std::size_t unjoined() const;

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mutex_;
  std::list<Running> threads_;
};

// The workers of the server's runs: at most `bound` runs have a thread at once, and a run
// handed over while every worker is busy waits, without a thread, until one is free; the
// worker that ends a run takes the longest-waiting one next. Any thread may hand one over; the
// workers' threads come from the caller's `start`, which must join them before this ends.
class RunWorkers {
 public:
  // At most four runs at once: only one backup or prune holds the processor's heavy work at a
  // time, and the others mostly wait for their holds.
  static constexpr std::size_t default_bound = 4;

  explicit RunWorkers(std::size_t bound = default_bound) : bound_(bound == 0 ? 1 : bound) {}
  RunWorkers(const RunWorkers&) = delete;
  RunWorkers& operator=(const RunWorkers&) = delete;

  using Start = std::function<std::error_code(std::function<void()> body)>;
  // Runs the body on a worker: a new one through `start` while fewer than the bound run (an error
  // when it cannot start; the body then never runs), else once a worker is free, calling
  // `waits` first, before any worker can take the body. Whether the body waits.
  [[nodiscard]] std::expected<bool, std::error_code> run(std::function<void()> body, const std::function<void()>& waits,
                                                         const Start& start);

  // How many workers run, and how many bodies wait for one.
  std::size_t working() const;
  std::size_t waiting() const;

 private:
  void work(std::function<void()> body);

  mutable std::mutex mutex_;
  std::size_t bound_;
  std::size_t working_ = 0;
  std::deque<std::function<void()>> waiting_;
};

class ListingCache;  // the snapshot listings kept in memory; made by the listings' own module

// The kinds of run that this server started and whose worker has not ended, by collection: a
// started run takes its kind's lock only once its thread runs, and a pass in between must not
// start the same kind again.
class StartedRuns {
 public:
  void add(std::string_view collection, RunKind kind);
  // Removes one entry of the pair, when there is one.
  void remove(std::string_view collection, RunKind kind);
  bool contains(std::string_view collection, RunKind kind) const;

 private:
  mutable std::mutex mutex_;
  std::multiset<std::pair<std::string, RunKind>> runs_;
};

struct ServerContext {
  Tokens tokens;
  // The process's services, shared by every configuration; `services->registry` is the registry
  // of the runs of this process.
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
