// Connections to the D-Bus system bus, for the platform layer's own files (callers outside `sys`
// never see sd-bus). Each use opens a connection of its own: an sd-bus connection serves one
// thread, and the platform's questions come from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct sd_bus;

namespace quarrytide::sys {

struct SystemBusCloser {
  void operator()(sd_bus* bus) const;
};
using SystemBus = std::unique_ptr<sd_bus, SystemBusCloser>;

// A missing bus or service answers at once; a hung one must not hold its caller for the
// library's default of 25 seconds.
inline constexpr std::chrono::microseconds system_bus_call_timeout{2'000'000};

// The system bus (`DBUS_SYSTEM_BUS_ADDRESS` when set, else the standard socket), or the bus at
// `address` in its place; null when it cannot be reached. Calls time out after
// `system_bus_call_timeout`.
SystemBus open_system_bus(const std::optional<std::string>& address = std::nullopt);

}  // namespace quarrytide::sys
