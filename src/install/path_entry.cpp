/*
 * Decides whether a folder needs a PATH line and, when it does, writes one line into a user's
 * systemd environment file or root's shell profile snippet. `add_folder_to_path` checks in order:
 * the folder is already on the process PATH, it has unsafe characters, root does not own it all
 * the way up, or a user has no config folder. Then `path_entry_file` picks the file and
 * `path_entry_line` quotes the folder for that file's reader. The line is appended only when no
 * identical line is found, and the on-path event is logged either way. `process_path_entry_place`
 * reads the live environment; tests pass their own `PathEntryPlace`.
 */
#include "install/path_entry.hpp"


#include <cstdlib>

#include "base/i18n.hpp"
#include "base/json.hpp"
#include "base/log_sink.hpp"
#include "sys/files.hpp"
#include "sys/platform.hpp"
#include "sys/unique_fd.hpp"

namespace quarrytide {

namespace {

// The folder is rejected, not escaped, when it holds a colon (which PATH reads as a separator), a
// dollar sign, a byte below 0x20 or DEL (0x7f).
bool unsafe_in_path(const std::string& text) {
  for (unsigned char c : text) {
    if (c == ':' || c == '$' || c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Compares with `same_folder` rather than by text, skipping empty entries; an unset PATH means not
// on it. Example: "/usr/bin::/home/u/bin" yields "/usr/bin", an empty entry that is skipped, then
// "/home/u/bin".
bool on_process_path(const std::filesystem::path& folder, const std::optional<std::string>& path) {
  if (!path) return false;
  std::string_view rest = *path;
  while (true) {
    auto colon = rest.find(':');
    auto entry = rest.substr(0, colon);
    if (!entry.empty() && sys::same_folder(std::filesystem::path(entry), folder)) return true;
    // The last entry has no colon, so the walk ends here only after that entry has been checked.
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Root's folder and each folder above it must be root's and closed to others (a sticky folder
// such as /tmp does not count as open, though no executable belongs there).
bool root_owned_all_the_way(const std::filesystem::path& folder) { return sys::root_owned_all_the_way(folder); }

// The parent is created first because `environment.d` may not exist yet.
std::expected<void, std::error_code> append_line(const std::filesystem::path& file, const std::string& line) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(error);
  return sys::append_line_durably(file, line);
}

// Reads with a limit of 1 << 20 (1,048,576) bytes; a missing or unreadable file counts as not
// holding the line, so the line is appended. Lines must match exactly, so a line with other
// quoting or spacing is not recognised.
bool holds_line(const std::filesystem::path& file, const std::string& line) {
  auto text = sys::read_file_bytes(file, 1 << 20);
  if (!text) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    if (rest.substr(0, end) == line) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

void write_on_path_event(const std::string& dir, const std::string& changed) {
  Json event = {{"event", {{"kind", "on-path"}, {"dir", dir}, {"changed", changed}}}};
  write_log_record(log_target::quarrytide, LogLevel::Info, std::nullopt, install_on_path_text(dir, changed),
                   write_json(event));
}

}  // namespace

std::string to_long_text(const PathEntryError& error) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, PathEntryError::UnsafeFolder>) {
          return message_text_with_args("path-error-unsafe-folder", {{"dir", r.dir}});
        }
        if constexpr (std::is_same_v<T, PathEntryError::NotRootOwned>) {
          return message_text_with_args("path-error-not-root-owned", {{"dir", r.dir}});
        }
        if constexpr (std::is_same_v<T, PathEntryError::NotWritten>) {
          return message_text_with_args("path-error-write", {{"file", r.file}}) + ": " + r.source.message();
        }
      },
      error.reason);
}

PathEntryPlace process_path_entry_place() {
  PathEntryPlace place;
  if (const char* path = std::getenv("PATH")) place.process_path = path;
  place.elevated = sys::platform().is_process_elevated();
  place.user_config = sys::platform().user_config_dir();
  return place;
}

std::filesystem::path path_entry_file(const PathEntryPlace& place) {
  if (place.elevated) return place.profile_d / "quarrytide.sh";
  // Without `user_config` this would be a relative path, but `add_folder_to_path` returns before
  // reaching here in that case.
  return place.user_config.value_or(std::filesystem::path()) / "environment.d" / "50-quarrytide.conf";
}

std::string path_entry_line(const std::filesystem::path& folder, bool elevated) {
  const std::string text = folder.string();
  std::string quoted;
  if (elevated) {
    // Single quotes keep everything but a single quote, which is closed, escaped and reopened.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // The folder goes after the existing PATH, so system folders keep precedence. Example:
    // "/opt/it's" gives PATH="${PATH}":'/opt/it'\''s'; export PATH.
    return "PATH=\"${PATH}\":'" + quoted + "'; export PATH";
  }
  // systemd's double quotes: a backslash escapes a double quote, a backslash, a back quote or "$".
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '`') quoted += '\\';
    quoted += c;
  }
  // The user's folder goes first. Example: "/home/u/bin" gives PATH="/home/u/bin:${PATH}".
  return "PATH=\"" + quoted + ":${PATH}\"";
}

std::expected<void, PathEntryError> add_folder_to_path(const std::filesystem::path& folder,
                                                       const PathEntryPlace& place) {
  const std::string dir = folder.string();
  // This check comes first, so a folder already on PATH succeeds even when a later check would
  // fail, and no event is logged.
  if (on_process_path(folder, place.process_path)) return {};
  if (unsafe_in_path(dir)) return std::unexpected(PathEntryError{PathEntryError::UnsafeFolder{dir}});
  if (place.elevated && !root_owned_all_the_way(folder)) {
    return std::unexpected(PathEntryError{PathEntryError::NotRootOwned{dir}});
  }
  // A user with no config folder gets `NotWritten` for the relative file name, with
  // no_such_file_or_directory.
  if (!place.elevated && !place.user_config) {
    return std::unexpected(PathEntryError{PathEntryError::NotWritten{
        "environment.d/50-quarrytide.conf", std::make_error_code(std::errc::no_such_file_or_directory)}});
  }
  const auto file = path_entry_file(place);
  const std::string line = path_entry_line(folder, place.elevated);
  // Running install again therefore adds no duplicate line.
  if (!holds_line(file, line)) {
    if (auto written = append_line(file, line); !written) {
      return std::unexpected(PathEntryError{PathEntryError::NotWritten{file.string(), written.error()}});
    }
  }
  // Logged both when the line was just written and when it was already there.
  write_on_path_event(dir, file.string());
  return {};
}

std::expected<void, PathEntryError> add_folder_to_path(const std::filesystem::path& folder) {
  return add_folder_to_path(folder, process_path_entry_place());
}

std::string install_on_path_text(std::string_view dir, std::string_view changed) {
  return message_text_with_args("install-on-path", {{"dir", std::string(dir)}, {"changed", std::string(changed)}});
}

}  // namespace quarrytide
