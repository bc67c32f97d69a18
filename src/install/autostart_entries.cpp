/*
 * Builds the text of systemd units and desktop entries for the server and writes them to disk.
 * Each command line first passes a control-character check. Each word is then quoted by its
 * reader's rules: `systemd_word` for `ExecStart=`, and `desktop_word` followed by `desktop_string`
 * over the whole line for `Exec=`. `unit_file_text` and `desktop_entry_text` wrap that command
 * line in fixed keys. `write_entry_file` creates the missing folders and replaces the file with
 * mode 0644. `entry_places` derives the per-user paths from the platform's config folder and from
 * `XDG_DATA_HOME`, falling back to the home folder's `.local/share`.
 */
#include "install/autostart_entries.hpp"

#include "base/i18n.hpp"
#include "base/try.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view app_name = "Quarrytide";
constexpr std::string_view desktop_entry_name = "quarrytide.desktop";

// Iterating as unsigned char keeps bytes at 0x80 and above (UTF-8) from reading as negative, so
// only bytes below 0x20 and DEL count.
bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The executable is checked before the arguments, in order, and the error carries the first
// offending text whole.
std::expected<void, EntryError> refuse_control_characters(const fs::path& executable,
                                                          const std::vector<std::string>& arguments) {
  if (has_control_character(executable.string())) {
    return std::unexpected(EntryError{EntryError::ControlCharacter{executable.string()}});
  }
  for (const auto& argument : arguments) {
    if (has_control_character(argument)) return std::unexpected(EntryError{EntryError::ControlCharacter{argument}});
  }
  return {};
}

// systemd expands "%" specifiers everywhere, and "$" variables in the arguments only (the
// program's path is taken as it stands).
std::string systemd_word(std::string_view text, bool in_arguments) {
  // Empty text is quoted so it still stands as one word, and so is text with whitespace, a quote,
  // a backslash or ";". For example "/opt/my app" gives "\"/opt/my app\"", and "50%" stays
  // unquoted as "50%%".
  const bool quote = text.empty() || text.find_first_of(" \t\"'\\;") != std::string_view::npos;
  std::string word = quote ? "\"" : "";
  for (char c : text) {
    if (c == '%') {
      word += "%%";
    } else if (c == '$' && in_arguments) {
      word += "$$";
    } else {
      // Unquoted text never reaches this branch with '"' or '\', since either one forces quoting.
      if (quote && (c == '"' || c == '\\')) word += '\\';
      word += c;
    }
  }
  if (quote) word += '"';
  return word;
}

// An `Environment=` assignment: quoted as one word, "%" doubled; systemd expands no "$" there.
std::string systemd_assignment(std::string_view name, std::string_view value) {
  // The assignment is always quoted, even when plain, so name and value stay one word:
  // PATH=/usr/bin becomes "\"PATH=/usr/bin\"".
  std::string word = "\"";
  const std::string text = std::string(name) + "=" + std::string(value);
  for (char c : text) {
    if (c == '%') {
      word += "%%";
      continue;
    }
    if (c == '"' || c == '\\') word += '\\';
    word += c;
  }
  return word + "\"";
}

// An argument of `Exec=` by the Desktop Entry rules: quoted when it holds a reserved character,
// with '"', '`', '$' and '\' escaped inside the quotes; "%" doubled (field codes).
std::string desktop_word(std::string_view text) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  // For example "$x" becomes "\"\\$x\"", while "serve" stays bare.
  const bool quote = text.empty() || text.find_first_of(reserved) != std::string_view::npos;
  std::string word = quote ? "\"" : "";
  for (char c : text) {
    // "%" is doubled whether the word is quoted or not, so no text such as "%f" can read as a
    // field code.
    if (c == '%') {
      word += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) word += '\\';
    word += c;
  }
  if (quote) word += '"';
  return word;
}

// A desktop entry's string value: a backslash is written "\\" (applied after the quoting).
std::string desktop_string(std::string_view text) {
  // Runs over a line that `desktop_word` has already escaped, so each of its backslashes doubles.
  // For example, quoted `a"b` gives `"a\"b"`, which becomes `"a\\"b"`.
  std::string value;
  for (char c : text) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '\n') {
      // Newline, tab and CR can reach this point only through the message text of `Comment=`,
      // because command lines with control characters are refused earlier.
      value += "\\n";
    } else if (c == '\t') {
      value += "\\t";
    } else if (c == '\r') {
      value += "\\r";
    } else {
      value += c;
    }
  }
  return value;
}

// A single-line text for a unit's key: "%" doubled, line breaks as spaces.
std::string unit_text(std::string_view text) {
  // Used for `Description=`. Line breaks in the translated text become spaces so that the key's
  // value stays on one line.
  std::string value;
  for (char c : text) {
    if (c == '%') {
      value += "%%";
    } else if (c == '\n' || c == '\r') {
      value += ' ';
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

std::string to_long_text(const EntryError& error) {
  // Each reason maps to its message key with its one field; only `NotWritten` adds the error
  // code's message after ": ".
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, EntryError::ControlCharacter>) {
          return message_text_with_args("entry-error-control-character", {{"text", r.text}});
        } else if constexpr (std::is_same_v<T, EntryError::NotForSystemd>) {
          return message_text_with_args("entry-error-not-for-systemd", {{"path", r.path}});
        } else if constexpr (std::is_same_v<T, EntryError::NoFolder>) {
          return message_text_with_args("entry-error-no-folder", {{"entry", r.entry}});
        } else {
          return message_text_with_args("entry-error-write", {{"file", r.file}}) + ": " + r.source.message();
        }
      },
      error.reason);
}

std::vector<std::string> serve_arguments() { return {"serve"}; }

// `user_unit` and `autostart` need the config folder, while `shortcut` and `icon` need the data
// folder. Each stays empty when its folder is unknown; `system_unit` keeps its fixed default.
EntryPlaces entry_places(const sys::Platform& platform) {
  EntryPlaces places;
  const auto config = platform.user_config_dir();
  std::optional<fs::path> data = sys::absolute_path_variable("XDG_DATA_HOME");
  if (!data) {
    if (auto home = platform.home_dir()) data = *home / ".local" / "share";
  }
  if (config) {
    places.user_unit = *config / "systemd" / "user" / service_unit_name;
    places.autostart = *config / "autostart" / desktop_entry_name;
  }
  if (data) {
    places.shortcut = *data / "applications" / desktop_entry_name;
    // The icon file is named after `desktop_icon_name` plus ".png", for example "quarrytide.png".
    places.icon = *data / "icons" / "hicolor" / "512x512" / "apps" / (std::string(desktop_icon_name) + ".png");
  }
  return places;
}

// Recomputes all places on each call and keeps only the autostart path.
std::optional<fs::path> autostart_entry_path(const sys::Platform& platform) { return entry_places(platform).autostart; }

std::expected<std::string, EntryError> systemd_command_line(const fs::path& executable,
                                                           const std::vector<std::string>& arguments) {
  QT_TRY_VOID(refuse_control_characters(executable, arguments));
  // A quote or backslash in the program path is refused outright rather than quoted.
  if (executable.string().find_first_of("\"'\\") != std::string::npos) {
    return std::unexpected(EntryError{EntryError::NotForSystemd{executable.string()}});
  }
  // false: "$" in the program path is kept as is, while "%" is still doubled.
  std::string line = systemd_word(executable.string(), false);
  for (const auto& argument : arguments) line += " " + systemd_word(argument, true);
  return line;
}

std::expected<std::string, EntryError> desktop_command_line(const fs::path& executable,
                                                           const std::vector<std::string>& arguments) {
  QT_TRY_VOID(refuse_control_characters(executable, arguments));
  std::string line = desktop_word(executable.string());
  for (const auto& argument : arguments) line += " " + desktop_word(argument);
  // The escaping is applied to the joined line as a whole, after each word was quoted.
  return desktop_string(line);
}

std::expected<std::string, EntryError> unit_file_text(const UnitFile& unit) {
  // The command is built first, so a refused path or argument returns before any unit text exists.
  const std::string command = QT_TRY(systemd_command_line(unit.executable, unit.arguments));
  std::string environment;
  for (const auto& [name, value] : unit.environment) {
    // The environment is checked here because `refuse_control_characters` sees only the executable
    // and arguments; the error shows the pair as NAME=value.
    if (has_control_character(name) || has_control_character(value)) {
      return std::unexpected(EntryError{EntryError::ControlCharacter{name + "=" + value}});
    }
    environment += "Environment=" + systemd_assignment(name, value) + "\n";
  }
  // The system scope adds `Wants=network-online.target` and installs under multi-user.target; the
  // user scope keeps only `After=` and installs under default.target.
  const bool system = unit.scope == UnitScope::System;
  std::string text = "[Unit]\nDescription=" + std::string(app_name) + ": " + unit_text(message_text("app-description")) +
                     "\n";
  if (system) text += "Wants=network-online.target\n";
  text += "After=network-online.target\n\n[Service]\nType=notify\nExecStart=" + command +
          "\nRestart=on-failure\nRestartSec=3\n"
          // A stop signals this program alone, which ends its own rustic children: a rustic that got
          // the signal itself would end with success, its work unfinished.
          "KillMode=mixed\n" +
          environment + "\n[Install]\nWantedBy=" +
          (system ? "multi-user.target" : "default.target") + "\n";
  return text;
}

std::expected<std::string, EntryError> desktop_entry_text(const DesktopEntry& entry) {
  const std::string command = QT_TRY(desktop_command_line(entry.executable, entry.arguments));
  // `Exec=` takes the command as already escaped; only the comment text is escaped here.
  return "[Desktop Entry]\nType=Application\nName=" + std::string(app_name) +
         "\nComment=" + desktop_string(message_text("app-description")) + "\nIcon=" + std::string(desktop_icon_name) +
         "\nExec=" + command +
         "\nTerminal=false\nCategories=Utility;Archiving;\n";
}

std::expected<void, EntryError> write_entry_file(const fs::path& path, std::string_view text) {
  std::error_code error;
  // The parent folder is created first. Its failure names the folder, while a failed write names
  // the file.
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(EntryError{EntryError::NotWritten{path.parent_path().string(), error}});
  if (auto written = sys::replace_file_with_mode(path, text, 0644); !written) {
    return std::unexpected(EntryError{EntryError::NotWritten{path.string(), written.error()}});
  }
  return {};
}

std::expected<fs::path, EntryError> write_autostart_entry(const fs::path& executable,
                                                         const std::vector<std::string>& arguments,
                                                         const sys::Platform& platform) {
  // The path is resolved before any text is built, so a missing home folder gives `NoFolder`
  // first.
  const auto path = autostart_entry_path(platform);
  if (!path) return std::unexpected(EntryError{EntryError::NoFolder{std::string(desktop_entry_name)}});
  const std::string text = QT_TRY(desktop_entry_text(DesktopEntry{executable, arguments}));
  QT_TRY_VOID(write_entry_file(*path, text));
  return *path;
}

}  // namespace quarrytide
