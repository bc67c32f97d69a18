// The tray thread: the platform's StatusNotifierItem (`sys/status_notifier_item.hpp`) on the
// session bus, on a connection of its own. It shows nothing by itself: each update the status
// task queues rebuilds the menu, the tooltip and the icon; every wake-up drains all queued
// updates, oldest first. It follows the desktop's colour scheme and asks for a fresh update when
// it changes. Menu clicks reach the handler on this thread, after the click's call has been
// answered.
#pragma once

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

#include "sys/bus_connection.hpp"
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

struct TrayThreadInputs {
  std::shared_ptr<TrayChannel> channel;
  const sys::Notification* quit = nullptr;  // ends the thread
  const sys::Notification* refresh = nullptr;  // `tray_refresh`, signalled on a theme change
  std::function<void(std::string_view id)> on_menu;
};

// The thread's body: serves the item on `bus` (the session bus, `sys::open_session_bus`) until
// `quit` is signalled or the connection breaks; then it closes the channel and the connection,
// which takes the item off the bus.
void run_tray(sys::BusConnection bus, TrayThreadInputs inputs);

}  // namespace quarrytide
