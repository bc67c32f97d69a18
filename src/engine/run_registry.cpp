/*
 * Holds this process's live runs and the waits of its queued runs, each map under its own mutex
 * and keyed by collection and run id. Every change notifies the observer with the collection's
 * name, after the lock has been released. `collect_active_runs` lists this process's live runs
 * first, then adds running records of other processes whose lock is still held.
 */
#include "engine/run_registry.hpp"

#include <algorithm>
#include <limits>

#include "engine/run_words.hpp"

namespace quarrytide {

RunRegistry::RunRegistry(ChangeObserver observer)
    : observer_(std::make_shared<const ChangeObserver>(std::move(observer))) {}

void RunRegistry::notify(std::string_view collection) const {
  // An empty observer is never called.
  if (*observer_) (*observer_)(collection);
}

void RunRegistry::register_live_run(std::shared_ptr<LiveRun> run) {
  const std::string collection = run->collection();
  {
    std::lock_guard lock(running_mutex_);
    // A run registered again under the same key replaces the earlier entry.
    running_[{collection, run->run_id()}] = std::move(run);
  }
  notify(collection);
}

std::map<RunRegistry::Key, std::shared_ptr<LiveRun>> RunRegistry::running() const {
  std::lock_guard lock(running_mutex_);
  return running_;
}

std::map<RunRegistry::Key, RunActivity> RunRegistry::waiting() const {
  std::lock_guard lock(waiting_mutex_);
  return waiting_;
}

std::shared_ptr<RunRegistry> run_registry(const Services& services) {
  return std::dynamic_pointer_cast<RunRegistry>(services.registry);
}

void unregister_live_run(LiveRun& run, RunRegistry& registry) {
  {
    std::lock_guard lock(registry.running_mutex_);
    registry.running_.erase({run.collection(), run.run_id()});
  }
  registry.notify(run.collection());
}

std::vector<std::shared_ptr<LiveRun>> find_registered_run(const RunRegistry& registry, std::string_view collection) {
  std::vector<std::shared_ptr<LiveRun>> runs;
  std::lock_guard lock(registry.running_mutex_);
  // Keys are ordered by collection and then by id, so the smallest id starts the scan at the
  // collection's first entry. The scan stops at the first key of another collection.
  const RunRegistry::Key first{std::string(collection), std::numeric_limits<std::int64_t>::min()};
  for (auto it = registry.running_.lower_bound(first); it != registry.running_.end() && it->first.first == collection;
       ++it) {
    runs.push_back(it->second);
  }
  return runs;
}

void set_waiting_activity(RunRegistry& registry, std::string_view collection, std::int64_t id,
                          std::optional<RunActivity> activity) {
  {
    std::lock_guard lock(registry.waiting_mutex_);
    const RunRegistry::Key key{std::string(collection), id};
    auto found = registry.waiting_.find(key);
    if (activity) {
      // Setting an unchanged activity, or clearing one that is absent, returns without notifying.
      if (found != registry.waiting_.end() && found->second == *activity) return;
      registry.waiting_.insert_or_assign(key, std::move(*activity));
    } else {
      if (found == registry.waiting_.end()) return;
      registry.waiting_.erase(found);
    }
  }
  registry.notify(collection);
}

std::vector<ActiveRun> collect_active_runs(const StateStore& store, const RunRegistry& registry,
                                           std::string_view collection) {
  std::vector<ActiveRun> rows;
  for (const auto& run : find_registered_run(registry, collection)) {
    // A stop asked for the run shows it as cancelling.
    const auto stop = run->run_marked() ? RunStopState::Cancelling : RunStopState::NotAsked;
    ActiveRun row = summarise_active_run(run->record(), stop, RunOwner::ThisProcess);
    for (const auto& entry : copy_step_rows(*run)) {
      if (entry.activity) {
        row.step_rows.push_back(describe_run_activity(*entry.activity));
      } else if (entry.label) {
        row.step_rows.push_back(entry.label->text);
      }
    }
    rows.push_back(std::move(row));
  }
  // Only this process's rows are searched for duplicates; rows added below cannot repeat an id.
  const std::size_t own = rows.size();
  for (const auto& record : list_unfinished_runs(store, collection)) {
    if (record.status != RunStatus::Running) continue;
    const bool listed = std::any_of(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(own),
                                    [&](const ActiveRun& row) { return row.id == record.id; });
    // A running record is listed as elsewhere only while its lock is held. A record left by a dead
    // process is not listed.
    if (listed || !is_resource_locked(store, record)) continue;
    rows.push_back(summarise_active_run(record, RunStopState::NotAsked, RunOwner::Elsewhere));
  }
  return rows;
}

}  // namespace quarrytide
