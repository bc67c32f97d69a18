/*
 * Opens a system bus connection, the default one or one at a given address, with a shorter method
 * call time-out.
 */
#include "sys/system_bus.hpp"

#include <systemd/sd-bus.h>

namespace quarrytide::sys {

void SystemBusCloser::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }

SystemBus open_system_bus(const std::optional<std::string>& address) {
  sd_bus* bus = nullptr;
  if (!address) {
    if (sd_bus_open_system(&bus) < 0) return nullptr;
  } else {
    if (sd_bus_new(&bus) < 0) return nullptr;
    // Owns the bus during setup so that any failing step frees it; release hands it on after
    // success.
    SystemBus started(bus);
    if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
      return nullptr;
    }
    bus = started.release();
  }
  sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(system_bus_call_timeout.count()));
  return SystemBus(bus);
}

}  // namespace quarrytide::sys
