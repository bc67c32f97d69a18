// The tray's two switches: starting at login (the autostart entry, offered only when the
// installation made its shortcut) and automatic updates (`QUARRYTIDE_AUTO_UPDATE` in the settings
// file, offered only with a release source). Nothing is kept: each reading and each click looks
// at the files again, so a click toggles the real state whatever the menu showed. Blocking.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/platform.hpp"
#include "tray/tray_menu.hpp"

namespace quarrytide {

// Writes the autostart entry that starts `executable` at login, or removes it when none is
// given; the error's text on failure.
using AutostartWriter = std::function<std::expected<void, std::string>(const std::optional<std::string>& executable)>;

struct SwitchPlaces {
  const sys::Platform* platform = &sys::platform();  // the settings file's folder
  std::optional<std::filesystem::path> autostart_entry;
  std::optional<std::filesystem::path> shortcut;
  bool release_source = false;  // `QUARRYTIDE_RELEASE_URL` is set
  // The running executable's path, as `/proc/self/exe` reads; none when it cannot be read.
  std::optional<std::filesystem::path> executable;
  bool self_updatable = false;  // no package manager installed the executable
  // Empty: the entry cannot be written, and the at-login switch is unavailable.
  AutostartWriter write_autostart;
};

// The installation's writer: with an executable, the entry that starts it with `serve_arguments`;
// without, the entry removed.
AutostartWriter autostart_entry_writer();

// The places of this process: the installation's autostart entry and shortcut, the release
// setting and the executable.
SwitchPlaces switch_places(AutostartWriter write_autostart);

// On when the autostart entry exists without `Hidden=true` or `X-GNOME-Autostart-enabled=false`;
// unavailable without the shortcut or a writer.
SwitchState at_login_state(const SwitchPlaces& places);

// On when the settings file's first `QUARRYTIDE_AUTO_UPDATE` (the one the loader reads) is
// "true" in any case; off otherwise, and when the file is missing or unreadable; unavailable
// without a release source.
SwitchState auto_update_state(const SwitchPlaces& places);

// At-login, then auto-update unless a package manager installed the program.
std::vector<TraySwitch> switch_states(const SwitchPlaces& places);

// Turns the switch the other way: the error's text when that failed.
[[nodiscard]] std::expected<void, std::string> toggle_switch(SwitchKind kind, const SwitchPlaces& places);

// The executable's path as the autostart entry names it: " (deleted)", which the kernel appends
// after the file was replaced, is dropped; none when the path is not valid UTF-8.
std::optional<std::string> autostart_executable_text(const std::filesystem::path& executable);

}  // namespace quarrytide
