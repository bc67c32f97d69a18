// The wake-ups of power and network changes, against python-dbusmock's UPower and NetworkManager
// on a private system bus.
#include "server/wake_notifications.hpp"

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/process_signal.hpp"
#include "support/captured_streams.hpp"
#include "support/process.hpp"
#include "support/scoped_environment.hpp"
#include "support/system_bus.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

constexpr const char* upower = "org.freedesktop.UPower";
constexpr const char* upower_path = "/org/freedesktop/UPower";
constexpr const char* network_manager = "org.freedesktop.NetworkManager";

TEST(WakeNotifications, OnlyASkipSettingThatReadsTrueRegisters) {
  const struct {
    const char* label;
    std::optional<std::string> battery;
    std::optional<std::string> metered;
    bool registered;
    const char* logged;  // a part of the log, or empty for none
  } cases[] = {
      {"defaults", std::nullopt, std::nullopt, false, ""},
      {"battery in capitals", "TRUE", std::nullopt, true, ""},
      {"metered only", "false", "true", true, ""},
      {"no boolean", "yes", std::nullopt, false, "QUARRYTIDE_SKIP_ON_BATTERY ignored: provided string was not"},
      {"no boolean, then true", "on", "True", true, "QUARRYTIDE_SKIP_ON_BATTERY ignored"},
  };
  for (const auto& c : cases) {
    ScopedEnvironment environment;
    // No bus at all: the watch still starts.
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    for (const auto& [name, value] : {std::pair{"QUARRYTIDE_SKIP_ON_BATTERY", c.battery},
                                      std::pair{"QUARRYTIDE_SKIP_ON_METERED", c.metered}}) {
      if (value) environment.set(name, *value);
      else environment.unset(name);
    }
    CapturedStreams streams;
    EXPECT_EQ(register_wake_notifications(nullptr) != nullptr, c.registered) << c.label;
    const std::string log = streams.take_out() + streams.take_err();
    if (*c.logged == '\0') {
      EXPECT_EQ(log, "") << c.label;
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.label << ": " << log;
    }
  }
}

class WakeNotificationsOnABus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dbusmock_installed()) GTEST_SKIP() << "python3-dbusmock is not installed (scripts/setup installs it)";
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    environment.set("QUARRYTIDE_SKIP_ON_BATTERY", "true");
    environment.unset("QUARRYTIDE_SKIP_ON_METERED");
  }

  std::unique_ptr<sys::PowerNetworkWatch> watch(std::chrono::milliseconds period = 1min) {
    return register_wake_notifications([this] { ++marks; }, {.period = period});
  }

  TemporaryFolder folder;
  BusDaemon bus{folder.path()};
  ScopedEnvironment environment;
  std::atomic<int> marks{0};
};

TEST_F(WakeNotificationsOnABus, PowerAndConnectivityChangesBumpTheSignalAndMarkPages) {
  MockService power(bus.address(), upower, {"--template", "upower"});
  MockService network(bus.address(), network_manager, {"--template", "networkmanager"});
  ASSERT_TRUE(power.ready() && network.ready());
  // A short period: with both services on the bus it must not add changes of its own.
  const auto wake = watch(20ms);
  ASSERT_NE(wake, nullptr);
  const std::uint64_t before = ProcessSignal::instance().changes();

  // A property that does not matter, then one that does: signals of one sender arrive in order,
  // so when the second is seen the first was passed over.
  ASSERT_TRUE(set_bool_property(bus.address(), upower, upower_path, upower, "LidIsClosed", true));
  ASSERT_TRUE(set_bool_property(bus.address(), upower, upower_path, upower, "OnBattery", true));
  ASSERT_TRUE(eventually([&] { return marks.load() >= 1; }));
  EXPECT_EQ(marks.load(), 1);
  EXPECT_GE(ProcessSignal::instance().changes(), before + 1);

  ASSERT_TRUE(call_with_uint32(bus.address(), network_manager, "/org/freedesktop", "org.freedesktop.DBus.Mock",
                               "SetConnectivity", 2));
  EXPECT_TRUE(eventually([&] { return marks.load() >= 2; }));
  EXPECT_EQ(marks.load(), 2);
}

TEST_F(WakeNotificationsOnABus, WithoutTheServicesAChangeIsReportedEachPeriod) {
  MockService power(bus.address(), upower, {"--template", "upower"});
  ASSERT_TRUE(power.ready());
  const auto wake = watch(20ms);
  ASSERT_NE(wake, nullptr);
  EXPECT_TRUE(eventually([&] { return marks.load() >= 3; })) << "NetworkManager is missing";
}

}  // namespace
}  // namespace quarrytide
