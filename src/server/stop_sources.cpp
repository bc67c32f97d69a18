/*
 * Makes one process-wide stop notification and feeds it from the console signals and from a
 * watcher thread on the stop socket; waiting on it consumes a request.
 */
#include "server/stop_sources.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/try.hpp"
#include "sys/console_signals.hpp"

namespace quarrytide {

const sys::Notification& stop_notification() {
  // A function-local static, made once even when first called from several threads at once.
  static const sys::Notification notification = [] {
    auto made = sys::Notification::create();
    if (!made) {
      // Only a process out of descriptors gets here, at its start; it could not serve anyway.
      std::fprintf(stderr, "cannot make the stop notification: %s\n", made.error().message().c_str());
      std::abort();
    }
    return std::move(*made);
  }();
  return notification;
}

std::expected<void, std::error_code> stop_on_console_signals() {
  const sys::Notification& notification = stop_notification();
  // The handler keeps a reference to the static, which lives until exit.
  return sys::install_console_control_handler([&notification] { notification.notify(); });
}

bool wait_for_stop_reason(std::chrono::milliseconds limit) { return stop_notification().wait_for(limit); }

std::expected<std::unique_ptr<StopSocketWatcher>, std::error_code> StopSocketWatcher::start(sys::StopSocket socket) {
  auto quit = QT_TRY(sys::Notification::create());
  // The constructor is private, so the object is made with new.
  std::unique_ptr<StopSocketWatcher> watcher(new StopSocketWatcher(std::move(socket), std::move(quit)));
  try {
    // The thread starts only once the object has its final address; if it fails, the watcher is
    // deleted with no joinable thread.
    watcher->thread_ = std::thread(&StopSocketWatcher::watch, watcher.get());
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());
  }
  return watcher;
}

StopSocketWatcher::~StopSocketWatcher() {
  // Notifying quit first makes the wait return false, ending the loop so the join returns.
  quit_.notify();
  if (thread_.joinable()) thread_.join();
}

void StopSocketWatcher::watch() {
  while (socket_.wait_for_request(quit_)) stop_notification().notify();
}

}  // namespace quarrytide
