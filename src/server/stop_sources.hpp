// What stops the server: the process-wide `stop_notification`, which the console signals, the
// stop socket and the tray's Quit notify, and the wait for it. The first notification starts the
// stop; one more during the drain ends the drain at once.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <system_error>
#include <thread>

#include "sys/notification.hpp"
#include "sys/stop_socket.hpp"

namespace quarrytide {

// The process's stop notification, made at the first call; it lives until exit.
const sys::Notification& stop_notification();

// Makes SIGINT, SIGQUIT, SIGTERM and SIGHUP notify `stop_notification`, each signal once. Fails
// as the console signal handler's installation does (one handler a process).
[[nodiscard]] std::expected<void, std::error_code> stop_on_console_signals();

// Waits at most `limit` for a stop request and consumes it; false when none came. An event loop
// waits for `stop_notification().fd()` with its other sources instead and then takes the request.
bool wait_for_stop_reason(std::chrono::milliseconds limit);

// A thread that turns datagrams to the stop socket into notifications of `stop_notification`,
// from its start until the object goes (which joins it).
class StopSocketWatcher {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<StopSocketWatcher>, std::error_code> start(sys::StopSocket socket);
  ~StopSocketWatcher();
  StopSocketWatcher(const StopSocketWatcher&) = delete;
  StopSocketWatcher& operator=(const StopSocketWatcher&) = delete;

 private:
  StopSocketWatcher(sys::StopSocket socket, sys::Notification quit)
      : socket_(std::move(socket)), quit_(std::move(quit)) {}
  void watch();

  sys::StopSocket socket_;
  sys::Notification quit_;
  std::thread thread_;
};

}  // namespace quarrytide
