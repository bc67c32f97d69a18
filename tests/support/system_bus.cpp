/*
 * Starts a private dbus-daemon and python-dbusmock processes with posix_spawn, and talks to them
 * over short-lived sd-bus client connections. BusDaemon writes a permissive configuration into the
 * test folder, spawns the daemon and reads the address it prints, which later calls take as
 * bus_address. MockService spawns dbusmock with DBUS_SYSTEM_BUS_ADDRESS pointed at that address
 * and counts as ready once its bus name has an owner. The free functions each open their own
 * connection through connect_test_bus, make one call and drop it. Both process types end their
 * child with SIGTERM and reap it when destroyed.
 */
#include "support/system_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>

#include "support/process.hpp"

extern char** environ;

namespace quarrytide {

namespace {

constexpr const char* python = "/usr/bin/python3";  // Debian's, where the package is installed

using Bus = TestBus;

// Runs arguments[0], looked up on PATH, with exactly the given environment and stdin read from
// /dev/null; when output is a descriptor it becomes the child's stdout. Returns -1 when the spawn
// fails.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  // posix_spawnp takes non-const char pointers; the strings live until this function returns, so
  // pointing into them is enough.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A copy of the current process environment as NAME=value strings, for passing on or editing
// before a spawn.
std::vector<std::string> our_environment() {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  return result;
}

void end(int pid) {
  // Non-positive pids are skipped because kill treats 0 as the caller's process group and -1 as
  // every process it may signal; waitpid after SIGTERM reaps the child so no zombie remains.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

void TestBusCloser::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }

TestBus connect_test_bus(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  // The handle owns the bus from here, so each early return below flushes and frees it through
  // TestBusCloser.
  TestBus handle(bus);
  // set_bus_client makes the connection do the Hello handshake of a message-bus client when it
  // starts.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    return nullptr;
  }
  // sd-bus timeouts are in microseconds: 5'000'000 is five seconds.
  sd_bus_set_method_call_timeout(bus, 5'000'000);
  return handle;
}

bool bus_name_has_owner(const std::string& bus_address, const std::string& name) {
  const TestBus bus = connect_test_bus(bus_address);
  if (!bus) return false;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is C only
  sd_bus_message* reply = nullptr;
  int owned = 0;
  const int result = sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name.c_str());
  // owned stays 0 when the call fails, so a failed call reads as no owner.
  if (result >= 0) sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return owned != 0;
}

BusDaemon::BusDaemon(const std::filesystem::path& folder) {
  const auto config = folder / "bus.conf";
  // The daemon listens on a Unix socket inside folder and its policy allows any destination, owner
  // and user, so a mock can claim any name.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << (folder / "system_bus").string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
  int pipe_ends[2];
  // When the pipe cannot be made, pid_ stays -1 and address_ stays empty, which address() reports
  // as a failed start.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
  pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"},
               our_environment(), pipe_ends[1]);
  ::close(pipe_ends[1]);
  // The daemon prints its address once it listens; reading it is the wait for readiness.
  char buffer[512];
  ssize_t count = 0;
  // Stops at the first newline, at end of file or on a read error; with no daemon the loop is not
  // entered.
  while (pid_ > 0 && (count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
    address_.append(buffer, static_cast<std::size_t>(count));
    if (address_.ends_with('\n')) break;
  }
  ::close(pipe_ends[0]);
  while (!address_.empty() && address_.back() == '\n') address_.pop_back();
}

BusDaemon::~BusDaemon() { end(pid_); }

bool dbusmock_installed() {
  // True when python3 can import the dbusmock module, judged by a zero exit code.
  return run_program({python, "-c", "import dbusmock"}).exit_code == 0;
}

MockService::MockService(const std::string& bus_address, const std::string& name,
                         const std::vector<std::string>& arguments) {
  // --system makes dbusmock use the system bus, whose address it takes from
  // DBUS_SYSTEM_BUS_ADDRESS.
  std::vector<std::string> command{python, "-m", "dbusmock", "--system"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment;
  // Any inherited DBUS_SYSTEM_BUS_ADDRESS is dropped so that the one appended below is the only
  // one the child sees.
  for (auto& entry : our_environment()) {
    if (!entry.starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) environment.push_back(std::move(entry));
  }
  environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus_address);
  // The mock's output goes to /dev/null; O_CLOEXEC applies only to this descriptor, since the copy
  // made onto stdout in the child does not carry the flag.
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = spawn(command, environment, quiet);
  if (quiet >= 0) ::close(quiet);
  // Ready only when the spawn succeeded and the name gained an owner within the 20 seconds given
  // to eventually.
  ready_ = pid_ > 0 && eventually([&] { return bus_name_has_owner(bus_address, name); }, std::chrono::seconds(20));
}

MockService::~MockService() { end(pid_); }

std::vector<std::string> mock_calls(const std::string& bus_address, const std::string& name, const std::string& path) {
  std::vector<std::string> methods;
  const Bus bus = connect_test_bus(bus_address);
  if (!bus) return methods;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is C only
  sd_bus_message* reply = nullptr;
  // GetCalls answers with an array of (time, method name, argument variants); only the names are
  // kept.
  if (sd_bus_call_method(bus.get(), name.c_str(), path.c_str(), "org.freedesktop.DBus.Mock", "GetCalls", &error,
                         &reply, "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(tsav)") > 0) {
    while (sd_bus_message_enter_container(reply, 'r', "tsav") > 0) {
      std::uint64_t time = 0;
      const char* method = nullptr;
      // method points into reply, so it is copied into methods before the reply is freed below.
      if (sd_bus_message_read(reply, "ts", &time, &method) < 0) break;
      methods.emplace_back(method);
      // The arguments are skipped and the entry left; a failure at any step ends the list with the
      // entries read so far.
      if (sd_bus_message_skip(reply, "av") < 0 || sd_bus_message_exit_container(reply) < 0) break;
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return methods;
}

bool add_mock_method(const std::string& bus_address, const std::string& name, const std::string& path,
                     const std::string& interface, const std::string& method, const std::string& in_signature,
                     const std::string& out_signature, const std::string& code) {
  const Bus bus = connect_test_bus(bus_address);
  if (!bus) return false;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is C only
  // AddMethod takes the interface, method name, input signature, output signature and Python code,
  // all as strings.
  const int result = sd_bus_call_method(bus.get(), name.c_str(), path.c_str(), "org.freedesktop.DBus.Mock",
                                        "AddMethod", &error, nullptr, "sssss", interface.c_str(), method.c_str(),
                                        in_signature.c_str(), out_signature.c_str(), code.c_str());
  sd_bus_error_free(&error);
  return result >= 0;
}

bool set_bool_property(const std::string& bus_address, const std::string& name, const std::string& path,
                       const std::string& interface, const std::string& property, bool value) {
  const Bus bus = connect_test_bus(bus_address);
  if (!bus) return false;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is C only
  // The value goes as int because sd-bus reads a boolean argument from the variadic list as an
  // int.
  const int result = sd_bus_set_property(bus.get(), name.c_str(), path.c_str(), interface.c_str(), property.c_str(),
                                         &error, "b", static_cast<int>(value));
  sd_bus_error_free(&error);
  return result >= 0;
}

bool call_with_uint32(const std::string& bus_address, const std::string& name, const std::string& path,
                      const std::string& interface, const std::string& method, std::uint32_t value) {
  const Bus bus = connect_test_bus(bus_address);
  if (!bus) return false;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is C only
  const int result = sd_bus_call_method(bus.get(), name.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                                        &error, nullptr, "u", value);
  sd_bus_error_free(&error);
  return result >= 0;
}

std::vector<LogindInhibitor> list_logind_inhibitors(const std::string& bus_address) {
  std::vector<LogindInhibitor> inhibitors;
  const Bus bus = connect_test_bus(bus_address);
  if (!bus) return inhibitors;
  sd_bus_message* reply = nullptr;
  // ListInhibitors answers with an array of (what, who, why, mode, uid, pid); only what and mode
  // are kept, copied into strings before the reply is freed.
  if (sd_bus_call_method(bus.get(), logind_name, logind_object, logind_manager, "ListInhibitors", nullptr, &reply,
                         "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(ssssuu)") > 0) {
    const char *what, *who, *why, *mode;
    std::uint32_t uid, pid;
    while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
      inhibitors.push_back({what, mode});
    }
  }
  sd_bus_message_unref(reply);
  return inhibitors;
}

}  // namespace quarrytide
