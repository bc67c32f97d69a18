// What a panel does with a tray item, for tests on a private bus: finds the item, reads its
// menu's layout and its icon, clicks an entry, and plays the desktop portal's colour-scheme
// change through a python-dbusmock stand-in of the portal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/system_bus.hpp"

namespace quarrytide {

inline constexpr const char* watcher_bus_name = "org.kde.StatusNotifierWatcher";
inline constexpr const char* watcher_object = "/StatusNotifierWatcher";
inline constexpr const char* portal_bus_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* portal_object = "/org/freedesktop/portal/desktop";
inline constexpr const char* portal_settings_interface = "org.freedesktop.portal.Settings";

// The arguments of a `MockService` that stands in for the panel's watcher: a template written into
// `folder` whose `RegisterStatusNotifierItem` runs the Python `register_code` (empty: it answers
// at once), present from the moment the watcher's name is owned.
std::vector<std::string> watcher_mock_arguments(const std::filesystem::path& folder,
                                                const std::string& register_code = "");

// The first name on the bus that starts with "org.kde.StatusNotifierItem-"; none when there is none.
std::optional<std::string> find_tray_item(const std::string& bus_address);

struct TrayMenuItem {
  std::int32_t id = 0;
  std::string type;  // "separator" or empty
  std::string label;
  bool enabled = true;  // as dbusmenu reads a missing "enabled"
  std::string toggle_type;
  std::optional<std::int32_t> toggle_state;
};

struct TrayLayout {
  std::uint32_t revision = 0;
  std::vector<TrayMenuItem> items;  // the root's children, in order
};

// `GetLayout(0, -1, [])` of the item's menu; none when the call failed.
std::optional<TrayLayout> read_tray_layout(const std::string& bus_address, const std::string& item);

// The first item of the layout whose label is `label`.
std::optional<TrayMenuItem> find_menu_item(const TrayLayout& layout, const std::string& label);

// `Event(id, "clicked", 0, 0)` on the item's menu.
bool click_tray_item(const std::string& bus_address, const std::string& item, std::int32_t id);

struct TrayPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;  // network byte order
};

// The item's `IconPixmap`, its first image; none when it cannot be read.
std::optional<TrayPixmap> read_tray_pixmap(const std::string& bus_address, const std::string& item);

// Makes the portal stand-in answer `Read` with the colour scheme, and, with `announce`, emit
// `SettingChanged` with it.
bool set_portal_color_scheme(const std::string& bus_address, std::uint32_t scheme, bool announce);

}  // namespace quarrytide
