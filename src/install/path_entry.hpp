// The PATH entry: makes a folder reachable from new terminals. A folder already on the process's
// PATH needs nothing. Otherwise a user gets the line `PATH="<folder>:${PATH}"` in
// `$XDG_CONFIG_HOME/environment.d/50-quarrytide.conf` (read by systemd at login), and root gets
// a line in `/etc/profile.d/quarrytide.sh` that puts the folder last (read by login shells), only
// for a folder no other user can change. A line already there is not written again. The
// on-path event is written whenever the folder is in the file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace quarrytide {

struct PathEntryError {
  // The folder holds ":", "$" or a control character, which no PATH line can carry safely.
  struct UnsafeFolder {
    std::string dir;
  };
  // Root adds no folder that another user could change.
  struct NotRootOwned {
    std::string dir;
  };
  struct NotWritten {
    std::string file;
    std::error_code source;
  };
  std::variant<UnsafeFolder, NotRootOwned, NotWritten> reason;
};

std::string to_long_text(const PathEntryError& error);

// Where the entry goes, so that tests can point elsewhere.
struct PathEntryPlace {
  std::optional<std::string> process_path;          // the PATH variable, when set
  bool elevated = false;
  std::optional<std::filesystem::path> user_config;  // $XDG_CONFIG_HOME or ~/.config
  std::filesystem::path profile_d = "/etc/profile.d";
};

// The place of this process.
PathEntryPlace process_path_entry_place();

// The file that would hold the line.
std::filesystem::path path_entry_file(const PathEntryPlace& place);

// The line for `folder`: quoted for systemd's environment files, or for the shell.
std::string path_entry_line(const std::filesystem::path& folder, bool elevated);

[[nodiscard]] std::expected<void, PathEntryError> add_folder_to_path(const std::filesystem::path& folder,
                                                                   const PathEntryPlace& place);
[[nodiscard]] std::expected<void, PathEntryError> add_folder_to_path(const std::filesystem::path& folder);

// The event's text.
std::string install_on_path_text(std::string_view dir, std::string_view changed);

}  // namespace quarrytide
