// The Linux facts behind `Platform`. Elevation is an effective user id of 0; the power source is
// read from sysfs; a metered network is NetworkManager's `Metered` property on the D-Bus system
// bus; the folders follow the XDG base-directory rules. The sysfs root and the system bus can be
// replaced, so that tests read a fake power-supply tree or talk to a bus of their own.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "sys/platform.hpp"

namespace quarrytide::sys {

struct LinuxPlatformOptions {
  std::filesystem::path sysfs_root = "/sys";
  // A D-Bus address to use in place of the system bus (`unix:path=…`).
  std::optional<std::string> system_bus_address = std::nullopt;
  std::filesystem::path fstab = "/etc/fstab";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
};

class LinuxPlatform final : public Platform {
 public:
  explicit LinuxPlatform(LinuxPlatformOptions options = {});

  bool is_process_elevated() const override;
  // On battery when no mains or USB supply is online and some system battery discharges.
  bool on_battery_power() const override;
  // Metered when NetworkManager says yes or guesses yes; no bus or no NetworkManager: unmetered.
  bool on_metered_network() const override;
  // The session bus (`DBUS_SESSION_BUS_ADDRESS`, else the user's standard one) answers its
  // daemon's `GetId` within the bus call timeout.
  bool session_bus_answers() const override;
  // Read once, on first use; the answer (also none) serves the object's whole life.
  [[nodiscard]] std::optional<std::string> computer_name() const override;
  // `HOME` when set and not empty, else the password database's entry of the real user.
  [[nodiscard]] std::optional<std::filesystem::path> home_dir() const override;
  // `$XDG_CONFIG_HOME` when it is an absolute path, else `~/.config`.
  [[nodiscard]] std::optional<std::filesystem::path> user_config_dir() const override;
  // `$XDG_STATE_HOME` when it is an absolute path, else `~/.local/state`.
  [[nodiscard]] std::optional<std::filesystem::path> user_state_dir() const override;
  [[nodiscard]] std::optional<std::filesystem::path> machine_config_dir() const override;
  [[nodiscard]] std::optional<std::filesystem::path> machine_state_dir() const override;
  [[nodiscard]] MountTables mount_tables() const override;

 private:
  LinuxPlatformOptions options_;
  mutable std::once_flag name_once_;
  mutable std::optional<std::string> name_;
};

}  // namespace quarrytide::sys
