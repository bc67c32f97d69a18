/*
 * Pairs of collection and kind kept in a multiset under one mutex: a pair added twice needs two
 * removes before contains turns false.
 */
#include "server/started_runs.hpp"

namespace quarrytide {

void StartedRuns::add(std::string_view collection, RunKind kind) {
  std::lock_guard lock(mutex_);
  runs_.emplace(std::string(collection), kind);
}

void StartedRuns::remove(std::string_view collection, RunKind kind) {
  std::lock_guard lock(mutex_);
  // Erasing by iterator drops one entry, not every duplicate.
  if (auto found = runs_.find({std::string(collection), kind}); found != runs_.end()) runs_.erase(found);
}

bool StartedRuns::contains(std::string_view collection, RunKind kind) const {
  std::lock_guard lock(mutex_);
  return runs_.contains({std::string(collection), kind});
}

}  // namespace quarrytide
