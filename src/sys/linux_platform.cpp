/*
 * Answers the platform questions on Linux from files, system calls and D-Bus: sysfs for power
 * supplies, NetworkManager for metering, the session bus for reachability, gethostname for the
 * name, and environment variables with the password database for folders. Failures give a plain
 * answer, false or none, never an error. The only shared state is the computer name, cached behind
 * a once flag so that concurrent first calls read the host name once.
 */
#include "sys/linux_platform.hpp"

#include <pwd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "sys/bus_connection.hpp"
#include "sys/files.hpp"
#include "sys/utf8_scan.hpp"

namespace quarrytide::sys {

namespace {

namespace fs = std::filesystem;

// NetworkManager's NMMetered values.
constexpr std::uint32_t metered_yes = 1;
// Only these two of NetworkManager's values count as metered; any other value reads as unmetered.
constexpr std::uint32_t metered_guess_yes = 3;

std::optional<std::string> read_first_line(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  // A file that cannot be opened or holds no line gives none.
  if (!file || !std::getline(file, line)) return std::nullopt;
  return std::string(trim_white_space(line));
}

}  // namespace

LinuxPlatform::LinuxPlatform(LinuxPlatformOptions options) : options_(std::move(options)) {}

bool LinuxPlatform::is_process_elevated() const { return geteuid() == 0; }

bool LinuxPlatform::on_battery_power() const {
  std::error_code error;
  // With no power-supply folder, or an unreadable one, the answer is mains.
  fs::directory_iterator supplies(options_.sysfs_root / "class" / "power_supply", error);
  if (error) return false;
  bool discharging = false;
  for (const auto& supply : supplies) {
    const auto type = read_first_line(supply.path() / "type");
    if (!type) continue;
    // One online mains or USB supply settles it: a discharging laptop battery beside a charger
    // whose online reads 1 still gives false, whichever entry the loop meets first.
    if (*type == "Mains" || type->starts_with("USB")) {
      // An online state that cannot be read is unknown, and unknown counts as mains.
      if (read_first_line(supply.path() / "online").value_or("1") != "0") return false;
    } else if (*type == "Battery") {
      // Batteries of mice, keyboards and headsets have the scope "Device"; they say nothing about
      // what powers the computer.
      if (read_first_line(supply.path() / "scope") == "Device") continue;
      if (read_first_line(supply.path() / "status") == "Discharging") discharging = true;
    }
  }
  return discharging;
}

bool LinuxPlatform::on_metered_network() const {
  const BusConnection bus = open_system_bus(options_.system_bus_address);
  if (!bus) return false;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is C only
  std::uint32_t metered = 0;
  const int result = sd_bus_get_property_trivial(bus.get(), "org.freedesktop.NetworkManager",
                                                 "/org/freedesktop/NetworkManager",
                                                 "org.freedesktop.NetworkManager", "Metered", &error,
                                                 'u', &metered);
  sd_bus_error_free(&error);
  if (result < 0) return false;
  return metered == metered_yes || metered == metered_guess_yes;
}

bool LinuxPlatform::session_bus_answers() const {
  sd_bus* opened = nullptr;
  if (sd_bus_open_user(&opened) < 0) return false;
  const BusConnection bus(opened);
  // sd-bus reads this count as microseconds, so a daemon that stays silent ends the call at the
  // timeout.
  sd_bus_set_method_call_timeout(opened, static_cast<std::uint64_t>(system_bus_call_timeout.count()));
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is C only
  sd_bus_message* reply = nullptr;
  const int result = sd_bus_call_method(opened, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "GetId", &error, &reply, "");
  sd_bus_error_free(&error);
  // Unreferencing a null reply does nothing, so this holds whether or not the call succeeded.
  sd_bus_message_unref(reply);
  return result >= 0;
}

std::optional<std::string> LinuxPlatform::computer_name() const {
  // call_once runs this at most once per object, even with concurrent callers. An early return
  // leaves name_ empty, and that empty answer is kept.
  std::call_once(name_once_, [this] {
    std::vector<char> buffer(static_cast<std::size_t>(HOST_NAME_MAX) + 1, '\0');
    if (gethostname(buffer.data(), buffer.size()) != 0) return;
    // gethostname need not terminate a truncated name, so the last byte is forced to NUL.
    buffer.back() = '\0';
    // Whole, as rustic records it in a snapshot: a fully qualified name keeps its domain.
    std::string name(buffer.data());
    if (name.empty() || !is_valid_utf8(name)) return;
    name_ = std::move(name);
  });
  return name_;
}

std::optional<fs::path> LinuxPlatform::home_dir() const {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, and 16384 bytes are used then. A buffer that is
  // still too small makes getpwuid_r fail, and that gives none.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

std::optional<fs::path> LinuxPlatform::user_config_dir() const {
  if (auto folder = absolute_path_variable("XDG_CONFIG_HOME")) return folder;
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<fs::path> LinuxPlatform::user_state_dir() const {
  if (auto folder = absolute_path_variable("XDG_STATE_HOME")) return folder;
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "state";
}

std::optional<fs::path> LinuxPlatform::machine_config_dir() const { return fs::path("/etc"); }

std::optional<fs::path> LinuxPlatform::machine_state_dir() const { return fs::path("/var/lib"); }

namespace {

// A whole text file read as a stream: the files of /proc report no size.
std::optional<std::string> read_text_stream(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads to end of file; only bad() marks a read error, because reaching the end is not one.
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

MountTables LinuxPlatform::mount_tables() const {
  // Each table is read on its own: one unreadable file gives none for that table while the other
  // is still returned.
  return {read_text_stream(options_.fstab), read_text_stream(options_.mountinfo)};
}

}  // namespace quarrytide::sys
