// A StatusNotifierItem with a `com.canonical.dbusmenu` menu on a bus connection of its own (the
// session bus): an icon, a tooltip and a menu in the panel's notification area, for a caller that
// never sees D-Bus. The item registers with the panel's watcher as soon as it has something to
// show and again whenever the watcher's name gets a new owner (a panel started later). Its calls
// to other peers are asynchronous with a time-out, so a peer that never answers holds up neither
// the caller's loop nor its end. It follows the desktop portal's colour scheme. One thread uses an
// item: the one whose event loop waits on its descriptor and lets it process what arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/bus_connection.hpp"
#include "sys/descriptor_wait.hpp"

namespace quarrytide::sys {

struct MenuEntry {
  enum class Kind : std::uint8_t { Text, Check, Separator };
  Kind kind = Kind::Text;
  std::string label;              // as the menu shows it: valid UTF-8, every "_" doubled
  std::optional<std::string> id;  // a text entry is enabled exactly when it has one
  bool enabled = false;
  bool checked = false;
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// What the item shows.
struct StatusItemContent {
  std::vector<MenuEntry> menu;
  std::string tooltip;
  int icon_size = 0;  // the icon's width and height in pixels
  std::vector<std::uint8_t> icon;  // 32-bit ARGB pixels in network byte order, rows from the top
};

// How long a call to the watcher or the portal may stay unanswered.
inline constexpr std::chrono::seconds status_item_call_timeout{5};

class StatusNotifierItem {
 public:
  // Puts the item and its menu on `bus` under "org.kde.StatusNotifierItem-<process id>-1", and
  // follows the watcher's owner and the portal's colour scheme; `on_scheme_change` is called on
  // the loop's thread when the scheme turns dark or light. None when the bus refuses the objects,
  // the name or the watch of the watcher.
  [[nodiscard]] static std::unique_ptr<StatusNotifierItem> start(BusConnection bus, std::function<void()> on_scheme_change);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Whether the desktop's colour scheme is dark: the portal's 1; anything else, or no portal, is
  // light.
  bool dark() const;
  // Shows `content`: a new menu layout, icon and tooltip; the first call registers the item with
  // the watcher.
  void show(StatusItemContent content);
  // Handles everything the bus has for the item; false when the connection broke.
  bool process();
  // The ids of the enabled entries clicked since the last call, oldest first. Each click's call
  // has been answered by the time `process` returns, so a handler that takes long holds up no peer.
  std::vector<std::string> take_clicks();
  // The connection's descriptor with the events to wait for; none when the connection broke.
  std::optional<WatchedDescriptor> descriptor() const;
  // How long until the connection's next time-out (an unanswered call); none: no time-out is due.
  std::optional<std::chrono::milliseconds> timeout() const;

  struct State;

 private:
  explicit StatusNotifierItem(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quarrytide::sys
