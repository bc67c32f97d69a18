// `StartedRuns`: the kinds of run that this server started and whose worker has not ended, by
// collection. A started run takes its kind's lock only once its thread runs, and a pass in between
// must not start the same kind again. Safe from any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "runs/run_vocabulary.hpp"

namespace quarrytide {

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

}  // namespace quarrytide
