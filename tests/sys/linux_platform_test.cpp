#include "sys/linux_platform.hpp"

#include <unistd.h>

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/scoped_environment.hpp"
#include "support/system_bus.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// One supply of a fake sysfs tree: its folder name and its attribute files.
struct Supply {
  std::string name;
  std::initializer_list<std::pair<const char*, const char*>> attributes;
};

TEST(LinuxPlatform, PowerSourceFromSysfs) {
  const Supply ac_online{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}};
  const Supply ac_offline{"AC", {{"type", "Mains\n"}, {"online", "0\n"}}};
  const Supply ac_unknown{"AC", {{"type", "Mains\n"}}};
  const Supply usb_online{"usb", {{"type", "USB\n"}, {"online", "1\n"}}};
  const Supply discharging{"BAT0", {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"scope", "System\n"}}};
  const Supply charging{"BAT0", {{"type", "Battery\n"}, {"status", "Charging\n"}}};
  // Same attributes as the laptop battery except scope Device, which is what sets a peripheral's
  // battery apart from the computer's own.
  const Supply mouse{"hid-mouse", {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"scope", "Device\n"}}};
  struct Case {
    const char* label;
    std::initializer_list<Supply> supplies;
    bool on_battery;
  };
  // Read together, the cases give the rule: on battery only when a system battery is discharging
  // and no Mains or USB supply is online; a Mains supply with no online file counts as online, and
  // a charging battery is not on battery even with mains off.
  const Case cases[] = {
      {"desktop without supplies", {}, false},
      {"laptop on mains", {ac_online, discharging}, false},
      {"laptop unplugged", {ac_offline, discharging}, true},
      {"battery alone, discharging", {discharging}, true},
      {"unplugged but charging", {ac_offline, charging}, false},
      {"USB power", {ac_offline, usb_online, discharging}, false},
      {"mains state unknown counts as mains", {ac_unknown, discharging}, false},
      {"a mouse battery is not the computer's", {mouse}, false},
  };
  for (const auto& c : cases) {
    // A fresh tree per case, so the supplies of one case never reach the next.
    TemporaryFolder sysfs;
    for (const auto& supply : c.supplies) {
      for (const auto& [file, text] : supply.attributes) {
        write_text_file(sysfs / "class" / "power_supply" / supply.name / file, text);
      }
    }
    // sysfs_root moves where the platform reads class/power_supply from.
    const sys::LinuxPlatform platform({.sysfs_root = sysfs.path()});
    EXPECT_EQ(platform.on_battery_power(), c.on_battery) << c.label;
  }
}

TEST(LinuxPlatform, NoBusMeansUnmetered) {
  TemporaryFolder folder;
  // The address names a socket path that was never created, so connecting fails, and that failure
  // must read as not metered.
  const sys::LinuxPlatform platform({.system_bus_address = "unix:path=" + (folder / "no-bus").string()});
  EXPECT_FALSE(platform.on_metered_network());
}

TEST(LinuxPlatform, SessionBusAnswersOnlyWhenOneListens) {
  TemporaryFolder folder;
  BusDaemon daemon(folder.path());
  ASSERT_FALSE(daemon.address().empty()) << "dbus-daemon did not start";
  // Built before the variable is set; the two answers below differ only because the address is
  // read when session_bus_answers is called.
  const sys::LinuxPlatform platform;
  ScopedEnvironment environment;
  environment.set("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  EXPECT_TRUE(platform.session_bus_answers());
  environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
  EXPECT_FALSE(platform.session_bus_answers());
}

TEST(LinuxPlatform, UserFoldersFollowXdgRules) {
  struct Case {
    const char* label;
    std::optional<std::string> home, config_home, state_home;
    std::string config, state;
  };
  // A relative or empty XDG_CONFIG_HOME or XDG_STATE_HOME is treated as unset and falls back to
  // HOME plus .config or .local/state.
  const Case cases[] = {
      {"defaults under home", "/home/ann", std::nullopt, std::nullopt, "/home/ann/.config", "/home/ann/.local/state"},
      {"absolute XDG folders", "/home/ann", "/x/config", "/x/state", "/x/config", "/x/state"},
      {"relative XDG folders are ignored", "/home/ann", "rel/config", "rel/state", "/home/ann/.config",
       "/home/ann/.local/state"},
      {"empty XDG folders are ignored", "/home/ann", "", "", "/home/ann/.config", "/home/ann/.local/state"},
  };
  for (const auto& c : cases) {
    // Scoped per case, so every variable returns to its earlier value before the next case.
    ScopedEnvironment environment;
    const auto apply = [&](const char* name, const std::optional<std::string>& value) {
      value ? environment.set(name, *value) : environment.unset(name);
    };
    apply("HOME", c.home);
    apply("XDG_CONFIG_HOME", c.config_home);
    apply("XDG_STATE_HOME", c.state_home);
    const sys::LinuxPlatform platform;
    EXPECT_EQ(platform.user_config_dir(), std::filesystem::path(c.config)) << c.label;
    EXPECT_EQ(platform.user_state_dir(), std::filesystem::path(c.state)) << c.label;
  }
}

TEST(LinuxPlatform, HomeFallsBackToPasswordDatabase) {
  ScopedEnvironment environment;
  // An empty HOME counts as absent, so home_dir must find the account's folder another way; only
  // absoluteness is checked, since the real entry is not known here.
  environment.set("HOME", "");
  const auto home = sys::LinuxPlatform().home_dir();
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(home->is_absolute());
}

TEST(LinuxPlatform, ComputerNameIsTheWholeHostName) {
  const auto name = sys::LinuxPlatform().computer_name();
  ASSERT_TRUE(name.has_value());
  std::array<char, 256> host{};
  // Passing size minus one keeps the last byte zero even if gethostname truncates without a
  // terminator; the platform must give back this same full name.
  ASSERT_EQ(gethostname(host.data(), host.size() - 1), 0);
  EXPECT_EQ(*name, host.data());
}

}  // namespace
}  // namespace quarrytide
