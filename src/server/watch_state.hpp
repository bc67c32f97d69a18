// What the file watcher hands to the profile reload: a wake signal for the wait loop and the
// profile files changed since the last reload, each once, in path order (component by component).
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/signals.hpp"

namespace quarrytide {

struct WatchState {
  WakeSignal signal;
  std::mutex mutex;
  std::set<std::filesystem::path> changed;
};

// Remembers the path and notifies the signal.
void add_changed_file(WatchState& watch, const std::filesystem::path& path);

// The changed paths as display texts, in order; the set is left empty.
std::vector<std::string> take_changed_files(WatchState& watch);

}  // namespace quarrytide
