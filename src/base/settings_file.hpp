// The settings file `quarrytide.env` and the configuration folders. The file lives in the
// program's configuration folder (the user's, or the machine's for an elevated process), is
// loaded into the process environment once at start-up on the main thread, and has one writer,
// which sets `QUARRYTIDE_AUTO_UPDATE` and the release
// settings that go with it. The file may hold tokens: it is written 0600 in a folder
// created 0700, and an elevated process refuses a file or folder that other users can change.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dotenv.hpp"
#include "base/settings_error.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

// The configuration folders of `name`: the user's (`<user config>/<name>`), then the machine's
// (`/etc/<name>`) when the machine's folder is known. None when no user folder can be determined.
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> config_dirs(std::string_view name,
                                                              const sys::Platform& platform = sys::platform());

// The folder of `name` for this process: the machine's when elevated, else the user's; none when
// that entry does not exist.
[[nodiscard]] std::optional<std::filesystem::path> config_dir(std::string_view name, const sys::Platform& platform = sys::platform());

// `quarrytide.env` in the program's configuration folder.
[[nodiscard]] std::optional<std::filesystem::path> env_file_path(const sys::Platform& platform = sys::platform());

// Loads the settings file into the environment: a variable already set to valid UTF-8 keeps its
// value, and the first of two lines of one name wins. No folder or no file: nothing, silently.
// A file that cannot be opened, read or parsed is `EnvFile`; the lines before a bad line stay
// loaded. Call once, before any other thread exists.
[[nodiscard]] std::expected<void, SettingsError> load_env_file(const sys::Platform& platform = sys::platform());

// Sets each of `values` in the settings file, replacing a name's first assignment (the one the
// loader reads) and commenting out any later one, else its first commented-out assignment, else
// adding a line at the end; the other lines keep their text. Returns the file's path. No folder:
// `NoConfigDir`; an unreadable file: `EnvFile`; a folder or file that cannot be written:
// `NotWritten`, with the old file left as it was.
[[nodiscard]] std::expected<std::filesystem::path, SettingsError> set_env_file_values(
    const std::vector<DotenvEntry>& values, const sys::Platform& platform = sys::platform());

// Sets `QUARRYTIDE_AUTO_UPDATE` to `value` in the settings file, as above.
[[nodiscard]] std::expected<std::filesystem::path, SettingsError> set_env_file_value(
    std::string_view value, const sys::Platform& platform = sys::platform());

// The new text of a settings file after setting `key` to `value` (the line rules above), the
// value quoted where it must be.
std::string replace_env_file_line(std::string_view text, std::string_view key, std::string_view value);

}  // namespace quarrytide
