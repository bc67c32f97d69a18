/*
 * Reads the service manager's settings from the environment and sends notification datagrams built
 * from them. from_environment fills a ServiceManager; report_service_status and
 * report_service_alive check it and format the message. send_service_notification opens a new
 * datagram socket for each message it sends.
 */
#include "sys/service_status.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::uint64_t> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Trailing characters or an out-of-range value give none; for "30x", end stops before the x, so
  // the text is rejected.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

ServiceManager ServiceManager::from_environment() {
  ServiceManager manager;
  manager.notify_socket = variable("NOTIFY_SOCKET");
  manager.is_service = manager.notify_socket || variable("INVOCATION_ID");
  const auto pid = number(variable("WATCHDOG_PID"));
  const auto interval = number(variable("WATCHDOG_USEC"));
  // A zero interval, or a pid that names another process, leaves the watchdog off.
  // WATCHDOG_USEC=30000000 with no WATCHDOG_PID gives a 30 s interval.
  if (interval && *interval > 0 && (!pid || *pid == static_cast<std::uint64_t>(::getpid()))) {
    manager.watchdog_interval = std::chrono::microseconds(*interval);
  }
  return manager;
}

bool send_service_notification(std::string_view socket, std::string_view message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The name must fit in sun_path with at least one byte to spare; an empty name or one that is
  // too long is refused before any socket is opened.
  if (socket.empty() || socket.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socket.data(), socket.size());
  // An abstract name starts with a NUL byte where the text has "@".
  if (socket.front() == '@') address.sun_path[0] = '\0';
  // The length covers exactly the name's bytes, because an abstract name has no terminator and any
  // trailing zero bytes would count as part of it.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  const auto sent = ::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address), length);
  // A short send counts as a failure.
  return sent == static_cast<ssize_t>(message.size());
}

void report_service_status(const ServiceManager& manager, ServiceState state, std::chrono::seconds wait_hint) {
  if (!manager.is_service || !manager.notify_socket) return;
  std::string message;
  if (state == ServiceState::Running) {
    message = "READY=1";
  } else {
    message = "STOPPING=1";
    if (wait_hint.count() > 0) {
      message += "\nEXTEND_TIMEOUT_USEC=" +
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(wait_hint).count());
    }
  }
  (void)send_service_notification(*manager.notify_socket, message);
}

void report_service_alive(const ServiceManager& manager) {
  if (!manager.is_service || !manager.notify_socket || !manager.watchdog_interval) return;
  (void)send_service_notification(*manager.notify_socket, "WATCHDOG=1");
}

}  // namespace quarrytide::sys
