/*
 * Checks the status reports of sys. A ManagerSocket plays the service manager's datagram socket at
 * a path or an abstract name, report_service_status and report_service_alive send to the socket
 * named in a ServiceManager, and each datagram is read back without blocking. Reports go out only
 * when is_service is set, and keep-alive pings only when a watchdog interval is present. The last
 * test shows how ServiceManager::from_environment derives those fields from NOTIFY_SOCKET,
 * INVOCATION_ID, WATCHDOG_USEC and WATCHDOG_PID.
 */
#include "sys/service_status.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "sys/unique_fd.hpp"

namespace quarrytide::sys {
namespace {

// A service manager's end of the protocol: a datagram socket bound where `NOTIFY_SOCKET` points.
class ManagerSocket {
 public:
  explicit ManagerSocket(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // A leading @ names an abstract socket: its first byte becomes NUL, and the length below
    // counts only the name's bytes with no terminator, so the kernel binds exactly that name.
    if (name.front() == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
  }
  // The next datagram, or "" when none waits.
  std::string next() {
    char buffer[512];
    // MSG_DONTWAIT makes an empty queue return at once with an error, which next turns into an
    // empty string.
    const auto got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return got < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(got));
  }

 private:
  UniqueFd fd_;
};

TEST(ServiceStatus, ReportsReachTheManagersSocketAsItsProtocolSpellsThem) {
  TemporaryFolder folder;
  const std::string path = (folder / "notify").string();
  ManagerSocket manager(path);
  ServiceManager service{.is_service = true, .notify_socket = path};

  report_service_status(service, ServiceState::Running);
  EXPECT_EQ(manager.next(), "READY=1");
  report_service_status(service, ServiceState::StopPending, std::chrono::seconds(15));
  // The timeout extension is given in microseconds: 15 s becomes 15000000.
  EXPECT_EQ(manager.next(), "STOPPING=1\nEXTEND_TIMEOUT_USEC=15000000");
  report_service_alive(service);
  EXPECT_EQ(manager.next(), "") << "no pings without a watchdog";
  service.watchdog_interval = std::chrono::seconds(30);
  report_service_alive(service);
  EXPECT_EQ(manager.next(), "WATCHDOG=1");

  // With is_service false nothing is sent, even though the socket is still set.
  service.is_service = false;
  report_service_status(service, ServiceState::Running);
  EXPECT_EQ(manager.next(), "");
}

TEST(ServiceStatus, AbstractSocketNamesWork) {
  const std::string name = "@quarrytide-test-" + std::to_string(::getpid());
  ManagerSocket manager(name);
  // The abstract name goes through the same sending path as a file path.
  report_service_status({.is_service = true, .notify_socket = name}, ServiceState::Running);
  EXPECT_EQ(manager.next(), "READY=1");
}

TEST(ServiceStatus, TheEnvironmentTellsWhetherThisIsAServiceAndWhetherItIsWatched) {
  struct Case {
    const char* label;
    const char* notify;
    const char* invocation;
    const char* watchdog_usec;
    const char* watchdog_pid;
    bool service;
    std::optional<std::chrono::microseconds> interval;
  };
  const std::string own_pid = std::to_string(::getpid());
  // Either NOTIFY_SOCKET or INVOCATION_ID marks a service. The watchdog interval comes from
  // WATCHDOG_USEC only when it parses as a number and WATCHDOG_PID is unset or equals this
  // process, so 1000 µs gives 1 ms here, while pid 1 or "soon" gives none.
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, nullptr, nullptr, false, std::nullopt},
      {"a socket", "/run/notify", nullptr, nullptr, nullptr, true, std::nullopt},
      {"an invocation only", nullptr, "abc", nullptr, nullptr, true, std::nullopt},
      {"watched", "/run/notify", nullptr, "30000000", nullptr, true, std::chrono::seconds(30)},
      {"watched, this pid", "/run/notify", nullptr, "1000", own_pid.c_str(), true, std::chrono::milliseconds(1)},
      {"another process is watched", "/run/notify", nullptr, "1000", "1", true, std::nullopt},
      {"no number", "/run/notify", nullptr, "soon", nullptr, true, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    // A new scope per case restores the variables before the next one.
    ScopedEnvironment environment;
    auto set = [&](const char* name, const char* value) {
      if (value) environment.set(name, value); else environment.unset(name);
    };
    set("NOTIFY_SOCKET", test.notify);
    set("INVOCATION_ID", test.invocation);
    set("WATCHDOG_USEC", test.watchdog_usec);
    set("WATCHDOG_PID", test.watchdog_pid);
    const auto manager = ServiceManager::from_environment();
    EXPECT_EQ(manager.is_service, test.service);
    EXPECT_EQ(manager.watchdog_interval, test.interval);
  }
}

}  // namespace
}  // namespace quarrytide::sys
