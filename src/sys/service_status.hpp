// Status reports to the service manager, over systemd's notification protocol: one datagram of
// "NAME=value" lines to the socket that `NOTIFY_SOCKET` names (a path, or an abstract name after
// "@"). The process runs as a service when `NOTIFY_SOCKET` or `INVOCATION_ID` is set. Reports
// never fail: a service manager that does not listen changes nothing for the server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quarrytide::sys {

struct ServiceManager {
  bool is_service = false;
  std::optional<std::string> notify_socket;
  // How often the manager expects a sign of life; none when it watches nothing.
  std::optional<std::chrono::microseconds> watchdog_interval;

  // Read from `NOTIFY_SOCKET`, `INVOCATION_ID`, `WATCHDOG_USEC` and `WATCHDOG_PID` (a watchdog
  // meant for another process is none of ours).
  static ServiceManager from_environment();
};

enum class ServiceState { Running, StopPending };

// Running: "READY=1". Stop pending: "STOPPING=1", and with a wait hint also the time the stop
// may take ("EXTEND_TIMEOUT_USEC"). Nothing when the process is no service or has no socket.
void report_service_status(const ServiceManager& manager, ServiceState state,
                           std::chrono::seconds wait_hint = std::chrono::seconds(0));

// "WATCHDOG=1", only when the manager asked for pings.
void report_service_alive(const ServiceManager& manager);

// Sends `message` as one datagram to the socket; false when it could not be sent.
bool send_service_notification(std::string_view socket, std::string_view message);

}  // namespace quarrytide::sys
