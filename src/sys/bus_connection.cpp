/*
 * Opens sd-bus connections that are flushed, closed and released when dropped; only the system bus
 * gets the shortened call timeout.
 */
#include "sys/bus_connection.hpp"

#include <systemd/sd-bus.h>

namespace quarrytide::sys {

void BusConnectionCloser::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }

BusConnection open_system_bus(const std::optional<std::string>& address) {
  sd_bus* bus = nullptr;
  if (!address) {
    if (sd_bus_open_system(&bus) < 0) return nullptr;
  } else {
    if (sd_bus_new(&bus) < 0) return nullptr;
    // Owns the new bus while it is configured, so each early return frees it; ownership is given
    // up once the bus has started.
    BusConnection started(bus);
    if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
      return nullptr;
    }
    bus = started.release();
  }
  sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(system_bus_call_timeout.count()));
  return BusConnection(bus);
}

BusConnection open_session_bus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  return BusConnection(bus);
}

}  // namespace quarrytide::sys
