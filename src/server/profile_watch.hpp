// The server's file watcher: rustic's profile folders (each without its subfolders) and the state
// folder with all of its own. A change of a profile file ("<name>.toml") or of a profile folder
// itself is remembered in the `WatchState` for the reload; a saved run log that another process writes marks its collection changed; a write to
// the state store by anyone turns every change counter that moved into a change mark, and wakes
// the wait loop when the whole store's counter or the set of unfinished runs moved. When the
// kernel lost changes, every profile folder and the store count as changed.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "server/server_context.hpp"
#include "server/watch_state.hpp"
#include "state/state_store.hpp"
#include "sys/file_watch.hpp"

namespace quarrytide {

// What the watcher's callback works with; the callback runs on the watcher's thread.
struct ProfileWatchHandler {
  ProfileWatchHandler(std::vector<std::filesystem::path> profile_folders, const std::filesystem::path& state_folder,
                      ServerContext& server, std::shared_ptr<WatchState> watch);

  std::vector<std::filesystem::path> profile_folders;
  std::filesystem::path runs_dir;
  std::filesystem::path store_file;
  ServerContext& server;
  std::shared_ptr<WatchState> watch;
  std::mutex snapshot_mutex;
  ChangeCounters last_snapshot;  // as the store's last event left them
};

// The change counters of the server's store now; none without a store.
ChangeCounters read_server_change_counters(const ServerContext& server);

// Sorts one reported change into its road (see the header's comment).
void on_profile_folder_event(ProfileWatchHandler& handler, const sys::FileChange& change);

// Starts watching; logs why when the watcher or a profile folder cannot be watched, and gives
// none when there is no watcher at all. The first profile folder is made when it is missing; the
// others are watched only when they exist now. The watcher must end before `server` does.
std::unique_ptr<sys::FileWatch> watch_profile_and_runs_folders(const std::filesystem::path& state_folder,
                                                               ServerContext& server,
                                                               std::shared_ptr<WatchState> watch);

}  // namespace quarrytide
