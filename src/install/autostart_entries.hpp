// The files that start the server by themselves: the machine's systemd unit (root), a user's
// systemd unit (a user without a desktop), the XDG autostart entry and the applications-menu
// shortcut (a user with a desktop). Each is built as text with the executable and its arguments
// quoted by the rules of its reader (systemd's, or the Desktop Entry rules), so that a path with
// a space, a quote, a backslash, "$" or "%" names the same file; a control character is refused.
// Files are written whole, mode 0644, through a new file renamed over the old one. They are
// readable by everyone: they never hold a token or another secret. Blocking; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "sys/platform.hpp"

namespace quarrytide {

struct EntryError {
  // A path or argument holds a control character, which no entry can carry.
  struct ControlCharacter {
    std::string text;
  };
  // systemd runs no program whose path holds a quote or a backslash.
  struct NotForSystemd {
    std::string path;
  };
  // The user's folder for the entry cannot be determined (no home folder).
  struct NoFolder {
    std::string entry;
  };
  struct NotWritten {
    std::string file;
    std::error_code source;
  };
  std::variant<ControlCharacter, NotForSystemd, NoFolder, NotWritten> reason;
};

// The message, then ": " and the cause.
std::string to_long_text(const EntryError& error);

// The arguments of every autostart entry: the single word "serve".
std::vector<std::string> serve_arguments();

inline constexpr std::string_view service_unit_name = "quarrytide.service";

// Where the entries live.
struct EntryPlaces {
  std::filesystem::path system_unit = "/etc/systemd/system/quarrytide.service";
  std::optional<std::filesystem::path> user_unit;  // <user config>/systemd/user/quarrytide.service
  std::optional<std::filesystem::path> autostart;  // <user config>/autostart/quarrytide.desktop
  std::optional<std::filesystem::path> shortcut;   // <user data>/applications/quarrytide.desktop
  // The entries' icon: <user data>/icons/hicolor/512x512/apps/quarrytide.png
  std::optional<std::filesystem::path> icon;
};

// The places of this user: `$XDG_CONFIG_HOME` (else ~/.config) and `$XDG_DATA_HOME` (else
// ~/.local/share); the user's places are none without a home folder.
EntryPlaces entry_places(const sys::Platform& platform = sys::platform());

// The XDG autostart entry of this user; none without a home folder.
std::optional<std::filesystem::path> autostart_entry_path(const sys::Platform& platform = sys::platform());

// Which unit: the machine's, started at boot, or a user's, started with the user's manager.
enum class UnitScope { System, User };

struct UnitFile {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  UnitScope scope = UnitScope::System;
  // "NAME=value" assignments for the service's environment, in order.
  std::vector<std::pair<std::string, std::string>> environment;
};

// The unit's text: a notify service restarted 3 s after a failure, after the network is up.
[[nodiscard]] std::expected<std::string, EntryError> unit_file_text(const UnitFile& unit);

struct DesktopEntry {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
};

// The name the desktop entries give as their icon, found in the icon theme's folders.
inline constexpr std::string_view desktop_icon_name = "quarrytide";

// A desktop entry's text: the app's name, the `app-description` text as its comment, the icon's
// name and the command line.
[[nodiscard]] std::expected<std::string, EntryError> desktop_entry_text(const DesktopEntry& entry);

// The command line of `ExecStart=`: the program and each argument quoted for systemd ("%" as "%%",
// and in an argument "$" as "$$"). A program path with a quote or a backslash is `NotForSystemd`.
[[nodiscard]] std::expected<std::string, EntryError> systemd_command_line(const std::filesystem::path& executable,
                                                                        const std::vector<std::string>& arguments);

// The command line of a desktop entry's `Exec=`, escaped as its string value.
[[nodiscard]] std::expected<std::string, EntryError> desktop_command_line(const std::filesystem::path& executable,
                                                                        const std::vector<std::string>& arguments);

// Writes `text` as the whole file at `path` (mode 0644), creating its missing folders.
[[nodiscard]] std::expected<void, EntryError> write_entry_file(const std::filesystem::path& path, std::string_view text);

// The autostart entry that starts `executable` with `arguments` at each login; returns its path.
[[nodiscard]] std::expected<std::filesystem::path, EntryError> write_autostart_entry(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments,
    const sys::Platform& platform = sys::platform());

}  // namespace quarrytide
