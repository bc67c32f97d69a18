// A private D-Bus daemon for one test, and python-dbusmock's stand-ins for the system services
// (logind, UPower, NetworkManager) on it. A test points `DBUS_SYSTEM_BUS_ADDRESS` at the daemon's
// address, so that the program's system-bus clients reach it. Each object ends its process when
// it goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct sd_bus;

namespace quarrytide {

struct TestBusCloser {
  void operator()(sd_bus* bus) const;
};
using TestBus = std::unique_ptr<sd_bus, TestBusCloser>;

// A client connection to the bus at `address`; null when it cannot be made. Calls time out after
// five seconds.
TestBus connect_test_bus(const std::string& address);

// Whether `name` has an owner on the bus.
bool bus_name_has_owner(const std::string& bus_address, const std::string& name);

// A bus with a configuration of its own: no service folders, so nothing is started on demand.
class BusDaemon {
 public:
  explicit BusDaemon(const std::filesystem::path& folder);
  BusDaemon(const BusDaemon&) = delete;
  BusDaemon& operator=(const BusDaemon&) = delete;
  ~BusDaemon();

  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  int pid_ = -1;
  std::string address_;
};

// Whether Debian's python3-dbusmock is installed; tests that need it are skipped without it.
bool dbusmock_installed();

// One `python3 -m dbusmock --system` on the bus, with `arguments` after that (a template, or a
// bus name, an object path and an interface); ready once `name` has an owner on the bus.
class MockService {
 public:
  MockService(const std::string& bus_address, const std::string& name, const std::vector<std::string>& arguments);
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;
  ~MockService();

  bool ready() const { return ready_; }

 private:
  int pid_ = -1;
  bool ready_ = false;
};

// The methods called on the mock's object so far, in order (the mock's `GetCalls`).
std::vector<std::string> mock_calls(const std::string& bus_address, const std::string& name, const std::string& path);

// Adds (or replaces) a method of the mock's object whose body is the Python `code`.
bool add_mock_method(const std::string& bus_address, const std::string& name, const std::string& path,
                     const std::string& interface, const std::string& method, const std::string& in_signature,
                     const std::string& out_signature, const std::string& code);

// Sets a boolean property through the standard `Set`, which makes the mock emit
// `PropertiesChanged`.
bool set_bool_property(const std::string& bus_address, const std::string& name, const std::string& path,
                       const std::string& interface, const std::string& property, bool value);

// logind's names on the bus.
inline constexpr const char* logind_name = "org.freedesktop.login1";
inline constexpr const char* logind_object = "/org/freedesktop/login1";
inline constexpr const char* logind_manager = "org.freedesktop.login1.Manager";

struct LogindInhibitor {
  std::string what;
  std::string mode;
};
// The locks logind holds, as its `ListInhibitors` tells.
std::vector<LogindInhibitor> list_logind_inhibitors(const std::string& bus_address);

// Calls a method that takes one 32-bit unsigned number (say, a template's `SetConnectivity`).
bool call_with_uint32(const std::string& bus_address, const std::string& name, const std::string& path,
                      const std::string& interface, const std::string& method, std::uint32_t value);

}  // namespace quarrytide
