// The tray thread: a StatusNotifierItem with a `com.canonical.dbusmenu` menu on the session bus,
// on a connection of its own. It shows nothing by itself: each update the status task queues
// rebuilds the menu, the tooltip and the icon; every wake-up drains all queued updates, oldest
// first. It registers with the panel's watcher as soon as it has something to show and again
// whenever the watcher's name gets a new owner (a panel started later). Its calls to other
// peers are asynchronous with a time-out, so a peer that never answers holds up neither the
// updates nor the end. It follows the desktop portal's colour scheme (1 is dark, anything else,
// or no portal, light) and asks for a fresh update when it changes. Menu clicks reach the
// handler on this thread, after the click's call has been answered.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sys/notification.hpp"
#include "tray/tray_menu.hpp"

namespace quarrytide {

// The channel from the status task to the tray thread: unbounded, first in first out, with a
// wake-up notification. Safe from any thread.
class TrayChannel {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<TrayChannel>, std::error_code> create();

  // Queues the update and wakes the thread; false when the thread has ended.
  bool send(TrayUpdate update);
  // Every queued update, oldest first.
  std::vector<TrayUpdate> take_all();
  // The thread's end: later sends fail.
  void close();
  const sys::Notification& wake() const { return wake_; }

 private:
  explicit TrayChannel(sys::Notification wake) : wake_(std::move(wake)) {}
  sys::Notification wake_;
  std::mutex mutex_;
  std::deque<TrayUpdate> queue_;
  bool closed_ = false;
};

// How long a call to the watcher or the portal may stay unanswered.
inline constexpr std::chrono::seconds tray_call_timeout{5};

struct TrayThreadInputs {
  std::shared_ptr<TrayChannel> channel;
  const sys::Notification* quit = nullptr;  // ends the thread
  const sys::Notification* refresh = nullptr;  // `tray_refresh`, signalled on a theme change
  std::function<void(std::string_view id)> on_menu;
};

// The session bus (`DBUS_SESSION_BUS_ADDRESS`, else the user's standard one); none without one.
struct TrayBus;
struct TrayBusCloser {
  void operator()(TrayBus* bus) const;
};
using TrayBusPtr = std::unique_ptr<TrayBus, TrayBusCloser>;
TrayBusPtr open_tray_bus();

// The thread's body: serves the item until `quit` is signalled or the bus connection breaks;
// then it closes the channel and the connection, which takes the item off the bus.
void run_tray(TrayBusPtr bus, TrayThreadInputs inputs);

}  // namespace quarrytide
