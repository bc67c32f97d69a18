// What the tray shows for one update: the status lines and switches the status task sends, the
// menu built from them, the tooltip, and the icon drawn from the app's mark in the theme's
// colour with a coloured dot when some line is degraded or failing. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/status_notifier_item.hpp"

namespace quarrytide {

// One status line: with a link its entry is enabled and a click opens the link.
struct TrayLine {
  std::string text;
  std::optional<std::string> link;
  std::uint8_t level = 0;  // 0 success, 1 warning, 2 failure
  friend bool operator==(const TrayLine&, const TrayLine&) = default;
};

enum class SwitchKind : std::uint8_t { AtLogin = 0, AutoUpdate = 1 };
enum class SwitchState : std::uint8_t { Off = 0, On = 1, Unavailable = 2 };

struct TraySwitch {
  SwitchKind kind = SwitchKind::AtLogin;
  SwitchState state = SwitchState::Off;
  friend bool operator==(const TraySwitch&, const TraySwitch&) = default;
};

struct TrayUpdate {
  std::vector<TrayLine> lines;
  std::vector<TraySwitch> switches;
};

// The ids of the fixed entries; every other id is a link.
namespace tray_id {
inline constexpr std::string_view open = "open";
inline constexpr std::string_view at_login = "AtLogin";
inline constexpr std::string_view auto_update = "AutoUpdate";
inline constexpr std::string_view quit = "quit";
}  // namespace tray_id

// A menu entry as the platform's item shows it.
using sys::MenuEntry;

// The highest line level, 0 without lines.
std::uint8_t tray_badge(const TrayUpdate& update);

// The title (disabled), Open, a separator, the lines, a separator, the switches, a separator
// and Quit; the separators stand even with nothing between them.
std::vector<MenuEntry> tray_menu(const TrayUpdate& update);

// "Quarrytide: " and the level word of the badge.
std::string tray_tooltip(const TrayUpdate& update);

// A text as a menu label: ill-formed UTF-8 replaced by U+FFFD, and "_" doubled so that the menu
// does not take it for a mnemonic mark.
std::string menu_label(std::string_view text);

inline constexpr int tray_icon_size = 36;
inline constexpr std::size_t tray_icon_pixels = static_cast<std::size_t>(tray_icon_size) * tray_icon_size;

// The app's mark as a coverage mask, rows from the top: three rounded squares, each offset down
// and to the right of the one before, the two rear ones as outlines and the front one filled.
const std::array<std::uint8_t, tray_icon_pixels>& tray_glyph_mask();

// The icon as 32-bit ARGB pixels in network byte order (alpha, red, green, blue), rows from the
// top: the glyph black on a light theme, white on a dark one; with a badge, a dot at (31, 5)
// (amber for 1, red for 2) with a clear gap around it.
std::vector<std::uint8_t> tray_icon_pixmap(std::uint8_t badge, bool dark,
                                           const std::array<std::uint8_t, tray_icon_pixels>& mask = tray_glyph_mask());

}  // namespace quarrytide
