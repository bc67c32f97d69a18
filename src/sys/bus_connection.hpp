// Connections to D-Bus, for the platform layer's own files (callers outside `sys` never see
// sd-bus): the system bus for the platform's questions and the session bus for the tray's item.
// Each use opens a connection of its own: an sd-bus connection serves one thread, and the
// platform's questions come from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct sd_bus;

namespace quarrytide::sys {

struct BusConnectionCloser {
  void operator()(sd_bus* bus) const;
};
using BusConnection = std::unique_ptr<sd_bus, BusConnectionCloser>;

// A missing bus or service answers at once; a hung one must not hold its caller for the
// library's default of 25 seconds.
inline constexpr std::chrono::microseconds system_bus_call_timeout{2'000'000};

// The system bus (`DBUS_SYSTEM_BUS_ADDRESS` when set, else the standard socket), or the bus at
// `address` in its place; null when it cannot be reached. Calls time out after
// `system_bus_call_timeout`.
BusConnection open_system_bus(const std::optional<std::string>& address = std::nullopt);

// The session bus (`DBUS_SESSION_BUS_ADDRESS` when set, else the user's standard one); null
// without one.
BusConnection open_session_bus();

}  // namespace quarrytide::sys
