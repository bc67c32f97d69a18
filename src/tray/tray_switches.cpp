/*
 * Reads and changes the tray's two switches. switch_places gathers, once, where the facts live:
 * the autostart entry and shortcut, whether a release URL is set, the running executable, and
 * whether a package manager owns it. The state functions re-read their files on every call, so the
 * menu follows changes made outside the tray. toggle_switch reads the current state and writes its
 * opposite. Auto-update is written to the env file. At-login goes through the AutostartWriter,
 * which autostart_entry_writer implements by writing the entry or removing it.
 */
#include "tray/tray_switches.hpp"

#include "base/dotenv.hpp"
#include "base/i18n.hpp"
#include "base/settings.hpp"
#include "base/settings_file.hpp"
#include "base/try.hpp"
#include "base/utf8_text.hpp"
#include "install/autostart_entries.hpp"
#include "sys/files.hpp"
#include "update/self_update.hpp"

namespace quarrytide {

namespace {

// The settings file and a desktop entry are small; a larger file counts as unreadable.
constexpr std::size_t read_limit = 1 << 20;

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  // Any read error or oversized file collapses to none, which the callers count as Off.
  auto bytes = sys::read_file_bytes(path, read_limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Whether the entry's "[Desktop Entry]" group turns it off.
bool entry_turned_off(std::string_view text) {
  bool in_main_group = false;
  std::size_t at = 0;
  // The `<=` lets a last line without a newline be read. When no newline is left, find gives npos
  // and the min clamps it to the text's end.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = trim_ascii_white_space(text.substr(at, end - at));
    at = end + 1;
    // Every group header resets the flag. Keys therefore count only inside "[Desktop Entry]", so
    // the same key in another group leaves the entry on.
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    const std::string_view key = trim_ascii_white_space(line.substr(0, equals));
    const std::string_view value = trim_ascii_white_space(line.substr(equals + 1));
    // Keys and values are compared exactly, so letter case matters here.
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

}  // namespace

AutostartWriter autostart_entry_writer() {
  return [](const std::optional<std::string>& executable) -> std::expected<void, std::string> {
    if (executable) {
      // With an executable, the entry is written to run it with the serve arguments.
      QT_TRY_VOID_WITH(write_autostart_entry(*executable, serve_arguments()), to_long_text);
      return {};
    }
    const auto entry = autostart_entry_path();
    // Without an entry path there is nothing to remove, which counts as success.
    if (!entry) return {};
    std::error_code error;
    // With an error_code, std::filesystem::remove reports a missing file by returning false
    // without setting an error. Turning off an absent entry therefore succeeds.
    std::filesystem::remove(*entry, error);
    if (error) {
      return std::unexpected(message_text_with_args("install-error-not-removed", {{"path", entry->string()}}) + ": " +
                             error.message());
    }
    return {};
  };
}

SwitchPlaces switch_places(AutostartWriter write_autostart) {
  SwitchPlaces places{.write_autostart = std::move(write_autostart)};
  const sys::Platform& platform = sys::platform();
  const EntryPlaces entries = entry_places(platform);
  places.autostart_entry = entries.autostart;
  places.shortcut = entries.shortcut;
  places.release_source = read_setting(setting::RELEASE_URL).has_value();
  places.executable = sys::running_executable();
  // Without an executable, or when a package manager owns it, switch_states leaves out the
  // auto-update switch.
  places.self_updatable = places.executable && !detect_package_manager(*places.executable);
  return places;
}

SwitchState at_login_state(const SwitchPlaces& places) {
  std::error_code error;
  // The error_code overload of exists returns false on error, so a shortcut that cannot be checked
  // also makes the switch Unavailable.
  if (!places.write_autostart || !places.shortcut || !std::filesystem::exists(*places.shortcut, error)) {
    return SwitchState::Unavailable;
  }
  if (!places.autostart_entry) return SwitchState::Off;
  const auto text = read_whole(*places.autostart_entry);
  // The switch is On only when the entry reads and its main group does not turn it off.
  return text && !entry_turned_off(*text) ? SwitchState::On : SwitchState::Off;
}

SwitchState auto_update_state(const SwitchPlaces& places) {
  if (!places.release_source) return SwitchState::Unavailable;
  const auto path = env_file_path(*places.platform);
  if (!path) return SwitchState::Off;
  const auto text = read_whole(*path);
  if (!text) return SwitchState::Off;
  // The first entry with the setting's name decides. Its value is lowered, so "TRUE" counts as on;
  // any other value is Off.
  for (const DotenvEntry& entry : read_dotenv(*text).entries) {
    if (entry.name == setting::AUTO_UPDATE.name) return ascii_lower(entry.value) == "true" ? SwitchState::On : SwitchState::Off;
  }
  return SwitchState::Off;
}

std::vector<TraySwitch> switch_states(const SwitchPlaces& places) {
  std::vector<TraySwitch> switches{{SwitchKind::AtLogin, at_login_state(places)}};
  if (places.self_updatable) switches.push_back({SwitchKind::AutoUpdate, auto_update_state(places)});
  return switches;
}

std::optional<std::string> autostart_executable_text(const std::filesystem::path& executable) {
  std::string text = executable.native();
  constexpr std::string_view deleted = " (deleted)";
  // A trailing " (deleted)" is cut off. Example: "/x/quarrytide (deleted)" becomes
  // "/x/quarrytide".
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  // A path that is not valid UTF-8 is refused, not repaired, so the entry never names a different
  // file.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::expected<void, std::string> toggle_switch(SwitchKind kind, const SwitchPlaces& places) {
  if (kind == SwitchKind::AutoUpdate) {
    // The state is read again at the click, so the value written is the opposite of what the env
    // file says now.
    const bool on = auto_update_state(places) == SwitchState::On;
    QT_TRY_VOID_WITH(set_env_file_value(on ? "false" : "true", *places.platform), to_long_text);
    return {};
  }
  if (!places.write_autostart) return std::unexpected(message_text("tray-at-login-unavailable"));
  // An entry that is On is removed by passing no executable; otherwise the code below writes one.
  if (at_login_state(places) == SwitchState::On) return places.write_autostart(std::nullopt);
  if (!places.executable) return std::unexpected(message_text("tray-no-executable"));
  auto text = autostart_executable_text(*places.executable);
  if (!text) {
    return std::unexpected(
        message_text_with_args("tray-executable-not-utf8", {{"path", valid_utf8(places.executable->native())}}));
  }
  return places.write_autostart(*text);
}

}  // namespace quarrytide
