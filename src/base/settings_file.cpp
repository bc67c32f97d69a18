/*
 * Finds, loads and rewrites the program's settings file. The path comes from config_dirs and
 * config_dir, which choose the machine folder for an elevated process. load_env_file reads the
 * file, refuses it when an elevated process finds it changeable by others, and copies its entries
 * into the environment with setenv. set_env_file_values reads the same file, rewrites one line per
 * value through replace_env_file_line, which recognises assignments with the helpers below, and
 * replaces the file with a private one.
 */
#include "base/settings_file.hpp"

#include <cstdlib>

#include "base/dotenv.hpp"
#include "base/settings.hpp"
#include "base/utf8_text.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view program_name = "quarrytide";

SettingsError env_file_error(const fs::path& path, SettingsCause cause) {
  return SettingsError{SettingsError::EnvFile{path.string(), settings_cause(std::move(cause))}};
}

SettingsError not_written(const fs::path& path, SettingsCause cause) {
  return SettingsError{SettingsError::NotWritten{path.string(), settings_cause(std::move(cause))}};
}

// An elevated process takes its settings (the rustic executable among them) from root's folder;
// a file or folder that another user can change would hand that user root's rights.
std::optional<SettingsCause> open_to_others(const fs::path& file, const sys::Platform& platform) {
  // A process that is not elevated checks nothing. The folder is checked before the file, and a
  // failure to tell whether a path is changeable is itself returned as the cause.
  if (!platform.is_process_elevated()) return std::nullopt;
  for (const fs::path& path : {file.parent_path(), file}) {
    const auto changeable = sys::changeable_by_others(path);
    if (!changeable) return SettingsCause{changeable.error()};
    if (*changeable) return SettingsCause{SettingsProblem::OpenToOthers};
  }
  return std::nullopt;
}

std::string_view skip_white_space(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Returns text from its first non-white character to its end, keeping trailing white space; all
  // white space gives an empty view. For example "  K = 1 " becomes "K = 1 ".
  return trimmed.empty() ? trimmed : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Whether `text` (the start of a line's meaningful part) assigns `key`: an optional "export"
// and blanks, the key, optional white space and "=".
bool assigns_key(std::string_view text, std::string_view key) {
  if (text.starts_with("export") && text.size() > 6 && (text[6] == ' ' || text[6] == '\t')) {
    text = skip_white_space(text.substr(6));
  }
  if (!text.starts_with(key)) return false;
  // Only white space may stand between the key and "=", so the key QUARRYTIDE_AUTO_UPDATE does not
  // match the line QUARRYTIDE_AUTO_UPDATE_X=1.
  return skip_white_space(text.substr(key.size())).starts_with('=');
}

bool is_assignment(std::string_view line, std::string_view key) { return assigns_key(skip_white_space(line), key); }

bool is_commented_assignment(std::string_view line, std::string_view key) {
  line = skip_white_space(line);
  // One hash with white space on either side is accepted, so "# export KEY = v" matches, while
  // "##KEY=v" does not.
  return line.starts_with('#') && assigns_key(skip_white_space(line.substr(1)), key);
}

}  // namespace

std::optional<std::vector<fs::path>> config_dirs(std::string_view name, const sys::Platform& platform) {
  const auto user = platform.user_config_dir();
  if (!user) return std::nullopt;
  std::vector<fs::path> folders{*user / name};
  if (const auto machine = platform.machine_config_dir()) folders.push_back(*machine / name);
  return folders;
}

std::optional<fs::path> config_dir(std::string_view name, const sys::Platform& platform) {
  const auto folders = config_dirs(name, platform);
  if (!folders) return std::nullopt;
  // Index 1 is the machine folder, so an elevated process on a platform without one gets no folder
  // at all.
  const std::size_t index = platform.is_process_elevated() ? 1 : 0;
  if (folders->size() <= index) return std::nullopt;
  return (*folders)[index];
}

std::optional<fs::path> env_file_path(const sys::Platform& platform) {
  const auto folder = config_dir(program_name, platform);
  if (!folder) return std::nullopt;
  return *folder / (std::string(program_name) + ".env");
}

std::expected<void, SettingsError> load_env_file(const sys::Platform& platform) {
  const auto path = env_file_path(platform);
  if (!path) return {};
  const auto bytes = sys::read_file_bytes(*path, settings_file_limit);
  if (!bytes) {
    // A missing file loads nothing and is not an error.
    if (bytes.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(env_file_error(*path, file_read_cause(bytes.error())));
  }
  if (auto refused = open_to_others(*path, platform)) return std::unexpected(env_file_error(*path, std::move(*refused)));
  const DotenvContent content = read_dotenv(*bytes);
  for (const auto& entry : content.entries) {
    const char* current = std::getenv(entry.name.c_str());
    // A variable already holding valid UTF-8 keeps its value; one that is unset or not UTF-8 is
    // overwritten. A later line of an already loaded name then finds it set and is skipped when
    // that value is valid UTF-8.
    if (current != nullptr && is_valid_utf8(current)) continue;
    ::setenv(entry.name.c_str(), entry.value.c_str(), 1);
  }
  // The parse error is returned only after the good entries are applied, so the lines before it
  // stay loaded.
  if (content.error) return std::unexpected(env_file_error(*path, {*content.error}));
  return {};
}

std::string replace_env_file_line(std::string_view text, std::string_view key, std::string_view value) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Dropping a carriage return means a file with CRLF endings comes back with LF endings only.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
  }
  std::string assignment = std::string(key) + "=" + dotenv_value_text(value);
  // The loader keeps the first assignment of a name, so that one is set and any later one is
  // commented out: it would only mislead a reader of the file.
  bool placed = false;
  for (auto& line : lines) {
    if (!is_assignment(line, key)) continue;
    if (placed) {
      line = "#" + line;
    } else {
      line = assignment;
      placed = true;
    }
  }
  // Runs only when no live assignment was found, and stops at the first commented one.
  for (auto line = lines.begin(); line != lines.end() && !placed; ++line) {
    if (is_commented_assignment(*line, key)) *line = assignment, placed = true;
  }
  if (!placed) lines.push_back(std::move(assignment));
  std::string result;
  // Every line, the last included, ends in a newline. For example "A=1\nKEY=x\nKEY=z" with KEY and
  // a value v that needs no quoting gives "A=1\nKEY=v\n#KEY=z\n"; an empty text gives "KEY=v\n".
  for (const auto& line : lines) result += line + "\n";
  return result;
}

std::expected<fs::path, SettingsError> set_env_file_values(const std::vector<DotenvEntry>& values,
                                                           const sys::Platform& platform) {
  const auto path = env_file_path(platform);
  if (!path) return std::unexpected(SettingsError{SettingsError::NoConfigDir{}});
  // The open-to-others check comes before the file is read or the folder created, so a refused
  // elevated process writes nothing.
  if (auto refused = open_to_others(*path, platform)) return std::unexpected(not_written(*path, std::move(*refused)));
  std::string text;
  if (auto bytes = sys::read_file_bytes(*path, settings_file_limit)) {
    if (!is_valid_utf8(*bytes)) return std::unexpected(env_file_error(*path, {SettingsProblem::NotUtf8}));
    text = std::move(*bytes);
  } else if (bytes.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(env_file_error(*path, file_read_cause(bytes.error())));
  }
  if (auto created = sys::create_private_directories(path->parent_path()); !created) {
    return std::unexpected(not_written(path->parent_path(), {created.error()}));
  }
  // Values are applied in order to one text, so a name given twice ends with its later value.
  for (const auto& [name, value] : values) text = replace_env_file_line(text, name, value);
  if (auto written = sys::replace_private_file(*path, text); !written) {
    return std::unexpected(not_written(*path, {written.error()}));
  }
  return *path;
}

std::expected<fs::path, SettingsError> set_env_file_value(std::string_view value, const sys::Platform& platform) {
  return set_env_file_values({DotenvEntry{std::string(setting::AUTO_UPDATE.name), std::string(value)}}, platform);
}

}  // namespace quarrytide
