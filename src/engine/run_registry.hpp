// `RunRegistry`: the running runs of this process (collection and run id to their `LiveRun`)
// and the waiting runs (collection and run id to what they wait for), each map under its own
// mutex, with the change observer that every change ends with, called after the lock is
// released. One per process, held by the process's services and so shared by every
// configuration; any thread may call it. Waits for changes go through the `ProcessSignal`, not
// through the registry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/live_run.hpp"
#include "runs/events.hpp"
#include "state/run_locks.hpp"
#include "state/services.hpp"

namespace quarrytide {

class RunRegistry final : public RegisteredRuns {
 public:
  using Key = std::pair<std::string, std::int64_t>;

  explicit RunRegistry(ChangeObserver observer = {});

  const std::shared_ptr<const ChangeObserver>& observer() const { return observer_; }

  // Enters the run under (collection, run id), replacing an entry with that key, then calls the
  // observer.
  void register_live_run(std::shared_ptr<LiveRun> run);

  // Copies of both maps, for the run board.
  std::map<Key, std::shared_ptr<LiveRun>> running() const;
  std::map<Key, RunActivity> waiting() const;

 private:
  friend void unregister_live_run(LiveRun& run, RunRegistry& registry);
  friend std::vector<std::shared_ptr<LiveRun>> find_registered_run(const RunRegistry& registry,
                                                                    std::string_view collection);
  friend void set_waiting_activity(RunRegistry& registry, std::string_view collection, std::int64_t id,
                                   std::optional<RunActivity> activity);

  void notify(std::string_view collection) const;

  std::shared_ptr<const ChangeObserver> observer_;
  mutable std::mutex running_mutex_;
  std::map<Key, std::shared_ptr<LiveRun>> running_;
  mutable std::mutex waiting_mutex_;
  std::map<Key, RunActivity> waiting_;
};

// The registry that the services hold; none when they hold none.
std::shared_ptr<RunRegistry> run_registry(const Services& services);

// Removes the run's entry (nothing when it is not there) and calls the observer.
void unregister_live_run(LiveRun& run, RunRegistry& registry);

// The collection's running runs of this process, in run id order.
std::vector<std::shared_ptr<LiveRun>> find_registered_run(const RunRegistry& registry, std::string_view collection);

// Records what a waiting run waits for, or clears it with none. The observer is called only when
// something changed.
void set_waiting_activity(RunRegistry& registry, std::string_view collection, std::int64_t id,
                          std::optional<RunActivity> activity);

// The active runs of a collection: this process's registered runs, then the running runs of
// other live processes.
std::vector<ActiveRun> collect_active_runs(const StateStore& store, const RunRegistry& registry,
                                           std::string_view collection);

}  // namespace quarrytide
