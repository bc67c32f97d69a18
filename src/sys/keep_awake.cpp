/*
 * Asks logind over the system bus for an inhibitor lock and keeps a duplicate of the descriptor it
 * returns. A missing bus or a missing logind yields an empty holder; every other failure yields an
 * error code.
 */
#include "sys/keep_awake.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <string>

#include "sys/bus_connection.hpp"

namespace quarrytide::sys {

std::expected<KeepAwake, std::error_code> KeepAwake::request(std::string_view why) {
  const BusConnection bus = open_system_bus();
  if (!bus) return KeepAwake();
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is C only
  sd_bus_message* reply = nullptr;
  const std::string reason(why);
  int result = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep:idle",
                                  "quarrytide", reason.c_str(), "block");
  // Only these two bus errors mean that nobody answers for logind, and they must be read before
  // the error is freed.
  const bool no_logind = result < 0 && (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                                         sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER));
  sd_bus_error_free(&error);
  UniqueFd lock;
  if (result >= 0) {
    int fd = -1;
    result = sd_bus_message_read(reply, "h", &fd);
    // The message owns the descriptor it carries; the lock is held through a copy of our own.
    if (result >= 0) {
      // F_DUPFD_CLOEXEC picks a descriptor of 3 or more, clear of standard input, output and
      // error, and closes it across exec so that child processes never hold the lock.
      lock = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
      if (!lock.valid()) result = -errno;
    }
  }
  sd_bus_message_unref(reply);
  // Checked only after the reply is released, so that no return path keeps it.
  if (no_logind) return KeepAwake();
  if (result < 0) return std::unexpected(std::error_code(-result, std::generic_category()));
  return KeepAwake(std::move(lock));
}

}  // namespace quarrytide::sys
