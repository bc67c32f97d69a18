#include "server/profile_watch.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/utf8_text.hpp"
#include "engine/live_run.hpp"
#include "engine/run_registry.hpp"
#include "profiles/profile_folders.hpp"
#include "runs/events.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace fs = std::filesystem;

namespace {

// The run id of a saved log's file name ("12.log").
std::optional<std::int64_t> log_run_id(std::string_view name) {
  constexpr std::string_view suffix = ".log";
  if (!name.ends_with(suffix)) return std::nullopt;
  name.remove_suffix(suffix.size());
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (error != std::errc{} || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return id;
}

// The components of `path` below `folder`, none when it does not lie below it.
std::optional<std::vector<std::string>> components_below(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (const auto& part : folder) {
    if (part.empty()) continue;  // a trailing separator
    if (inner == path.end() || *inner != part) return std::nullopt;
    ++inner;
  }
  std::vector<std::string> below;
  for (; inner != path.end(); ++inner) {
    const std::string text = inner->string();
    if (!text.empty() && is_valid_utf8(text)) below.push_back(text);
  }
  return below;
}

bool is_profile_folder(const ProfileWatchHandler& handler, const fs::path& path) {
  return std::ranges::find(handler.profile_folders, path) != handler.profile_folders.end();
}

// Another process's run log: its collection changes on the pages. This server's own runs tell
// their changes themselves.
void on_run_log_change(ProfileWatchHandler& handler, const std::vector<std::string>& below) {
  if (below.empty()) return;
  const std::string& collection = below[0];
  const std::optional<std::int64_t> id = below.size() > 1 ? log_run_id(below[1]) : std::nullopt;
  const auto registry = handler.server.services ? run_registry(*handler.server.services) : nullptr;
  if (id && registry) {
    const auto own = find_registered_run(*registry, collection);
    if (std::ranges::any_of(own, [&](const auto& run) { return run->run_id() == *id; })) return;
  }
  handler.server.changes.mark_collection_changed(collection);
}

void on_store_change(ProfileWatchHandler& handler) {
  ChangeCounters now = read_server_change_counters(handler.server);
  std::lock_guard lock(handler.snapshot_mutex);
  const ChangeCounters& before = handler.last_snapshot;
  for (const auto& [scope, counter] : now.counters) {
    const auto old = before.counters.find(scope);
    if (old != before.counters.end() && old->second == counter) continue;
    if (scope.collection) {
      handler.server.changes.mark_collection_changed(*scope.collection);
    } else {
      handler.server.changes.mark_all_changed();
    }
  }
  const auto global = [](const ChangeCounters& counters) -> std::optional<std::uint64_t> {
    const auto found = counters.counters.find(ChangeScope::whole_store());
    if (found == counters.counters.end()) return std::nullopt;
    return found->second;
  };
  if (global(now) != global(before) || now.unfinished != before.unfinished) handler.server.wake.notify();
  handler.last_snapshot = std::move(now);
}

}  // namespace

ProfileWatchHandler::ProfileWatchHandler(std::vector<fs::path> folders, const fs::path& state_folder,
                                         ServerContext& server_context, std::shared_ptr<WatchState> watch_state)
    : profile_folders(std::move(folders)),
      runs_dir(state_folder / "runs"),
      store_file(state_folder / state_file_name),
      server(server_context),
      watch(std::move(watch_state)),
      last_snapshot(read_server_change_counters(server_context)) {}

ChangeCounters read_server_change_counters(const ServerContext& server) {
  if (!server.services || !server.services->store) return {};
  return read_change_counters(*server.services->store);
}

void on_profile_folder_event(ProfileWatchHandler& handler, const sys::FileChange& change) {
  const fs::path store_log = handler.store_file.string() + "-wal";
  for (const fs::path& path : change.paths) {
    if (is_profile_folder(handler, path) || is_profile_folder(handler, path.parent_path())) {
      // Only a profile's entry counts (made, written, moved or removed), and the folder itself,
      // whose mode decides whether its profiles can be read: a working folder that is one of the
      // profile folders holds many other files.
      if (is_profile_folder(handler, path) || path.extension() == ".toml") add_changed_file(*handler.watch, path);
      continue;
    }
    if (auto below = components_below(path, handler.runs_dir)) {
      on_run_log_change(handler, *below);
    } else if (path == handler.store_file || path == store_log) {
      // A commit writes the write-ahead log; the file itself changes when the log is folded in.
      on_store_change(handler);
    }
  }
}

std::unique_ptr<sys::FileWatch> watch_profile_and_runs_folders(const fs::path& state_folder, ServerContext& server,
                                                               std::shared_ptr<WatchState> watch) {
  const sys::Platform& platform =
      server.services && server.services->platform ? *server.services->platform : sys::platform();
  std::vector<fs::path> folders = rustic_profile_folders(platform).value_or(FolderList{});
  auto handler = std::make_shared<ProfileWatchHandler>(folders, state_folder, server, std::move(watch));

  // A lost queue may have hidden any change: every profile folder and the store count as changed.
  std::vector<fs::path> on_overflow = folders;
  on_overflow.push_back(handler->store_file);
  auto watcher = sys::FileWatch::create(
      [handler](const sys::FileChange& change) { on_profile_folder_event(*handler, change); }, std::move(on_overflow));
  if (!watcher) {
    emit_server_event(std::nullopt, server_event::NotWatching{watcher.error().message()});
    return nullptr;
  }
  if (!folders.empty()) {
    // Profiles hold repository passwords: a folder made for them is the user's alone.
    if (auto made = sys::create_private_directories(folders.front()); !made) {
      emit_server_event(std::nullopt,
                        server_event::DirNotCreated{valid_utf8(folders.front().string()), made.error().message()});
    }
  }
  for (const fs::path& folder : folders) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) continue;
    if (auto added = (*watcher)->add(folder, sys::WatchDepth::Entries); !added) {
      emit_server_event(std::nullopt, server_event::NotWatchingDir{valid_utf8(folder.string()), added.error().message()});
    }
  }
  // Without it the pages miss other processes' runs until they reload; the server still serves.
  [[maybe_unused]] auto state_watched = (*watcher)->add(state_folder, sys::WatchDepth::Recursive);
  return std::move(*watcher);
}

}  // namespace quarrytide
