// A platform whose facts a test sets by hand. Plain public fields, read on every call; folders
// default to none, so a test names every folder it wants the code to use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sys/platform.hpp"

namespace quarrytide {

class FakePlatform final : public sys::Platform {
 public:
  bool elevated = false;
  bool battery = false;
  bool metered = false;
  bool session_bus = false;
  std::optional<std::string> name;
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> user_config;
  std::optional<std::filesystem::path> user_state;
  std::optional<std::filesystem::path> machine_config;
  std::optional<std::filesystem::path> machine_state;
  sys::MountTables mounts;  // none read: no mount is known

  bool is_process_elevated() const override { return elevated; }
  bool on_battery_power() const override { return battery; }
  bool on_metered_network() const override { return metered; }
  bool session_bus_answers() const override { return session_bus; }
  std::optional<std::string> computer_name() const override { return name; }
  std::optional<std::filesystem::path> home_dir() const override { return home; }
  std::optional<std::filesystem::path> user_config_dir() const override { return user_config; }
  std::optional<std::filesystem::path> user_state_dir() const override { return user_state; }
  std::optional<std::filesystem::path> machine_config_dir() const override { return machine_config; }
  std::optional<std::filesystem::path> machine_state_dir() const override { return machine_state; }
  sys::MountTables mount_tables() const override { return mounts; }
};

}  // namespace quarrytide
