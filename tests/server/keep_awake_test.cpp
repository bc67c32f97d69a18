// A run's keep-awake request against python-dbusmock's logind on a private system bus.
#include "server/keep_awake.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_streams.hpp"
#include "support/process.hpp"
#include "support/scoped_environment.hpp"
#include "support/system_bus.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// /proc/self/fd holds one entry for each descriptor this process has open, so the path exists only
// while fd is open.
bool descriptor_open(int fd) { return std::filesystem::exists("/proc/self/fd/" + std::to_string(fd)); }

// Searching resumes one character after each match, so overlapping matches are counted: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

class KeepAwakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dbusmock_installed()) GTEST_SKIP() << "python3-dbusmock is not installed (scripts/setup installs it)";
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    // Pointing the system bus address at the private daemon keeps every call off the real system
    // bus. Unsetting the setting gives each test the default behaviour.
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    environment.unset("QUARRYTIDE_KEEP_AWAKE");
  }

  // Members are built in declaration order. folder must come before bus, because bus is
  // constructed from folder.path().
  TemporaryFolder folder;
  BusDaemon bus{folder.path()};
  ScopedEnvironment environment;
};

TEST_F(KeepAwakeTest, ARunHoldsOneSleepLockUntilItsGuardEnds) {
  MockService service(bus.address(), logind_name, {"--template", "logind"});
  ASSERT_TRUE(service.ready());
  sys::KeepAwake guard = keep_awake_for_run("home");
  ASSERT_TRUE(guard.held());
  const int fd = guard.descriptor();
  EXPECT_TRUE(descriptor_open(fd));
  // The guard made exactly one Inhibit call. logind then holds one inhibitor for "sleep:idle" in
  // block mode.
  EXPECT_EQ(mock_calls(bus.address(), logind_name, logind_object), std::vector<std::string>{"Inhibit"});
  const auto held = list_logind_inhibitors(bus.address());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].what, "sleep:idle");
  EXPECT_EQ(held[0].mode, "block");

  // Assigning an empty KeepAwake ends the old guard and closes its descriptor at once. logind
  // drops the lock only after it notices the close, so that check polls with eventually().
  guard = sys::KeepAwake();
  EXPECT_FALSE(descriptor_open(fd));
  EXPECT_TRUE(eventually([&] { return list_logind_inhibitors(bus.address()).empty(); })) << "logind still holds the lock";
}

TEST_F(KeepAwakeTest, OnlyASettingOfFalseAsksForNothing) {
  MockService service(bus.address(), logind_name, {"--template", "logind"});
  ASSERT_TRUE(service.ready());
  const struct {
    const char* value;
    bool asked;
  } cases[] = {{"false", false}, {"FALSE", false}, {"true", true}, {"yes", true}};
  for (const auto& c : cases) {
    environment.set("QUARRYTIDE_KEEP_AWAKE", c.value);
    // The mock keeps the calls of earlier cases, so each case counts only the calls it added.
    const auto before = mock_calls(bus.address(), logind_name, logind_object).size();
    const sys::KeepAwake guard = keep_awake_for_run("home");
    EXPECT_EQ(guard.held(), c.asked) << c.value;
    EXPECT_EQ(mock_calls(bus.address(), logind_name, logind_object).size() - before, c.asked ? 1u : 0u) << c.value;
  }
}

// With no logind on the bus, or no bus at the address, no guard is held and nothing at all is
// printed.
TEST_F(KeepAwakeTest, WithoutLogindNothingIsHeldAndNothingLogged) {
  const struct {
    const char* label;
    std::string address;
  } cases[] = {{"a bus without logind", bus.address()},
               {"no bus", "unix:path=" + (folder.path() / "no-bus").string()}};
  for (const auto& c : cases) {
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", c.address);
    CapturedStreams streams;
    EXPECT_FALSE(keep_awake_for_run("home").held()) << c.label;
    EXPECT_EQ(streams.take_out() + streams.take_err(), "") << c.label;
  }
}

TEST_F(KeepAwakeTest, ARefusalIsLoggedOnceInTheLifeOfTheProcess) {
  MockService service(bus.address(), logind_name, {logind_name, logind_object, logind_manager});
  ASSERT_TRUE(service.ready());
  ASSERT_TRUE(add_mock_method(bus.address(), logind_name, logind_object, logind_manager, "Inhibit", "ssss", "h",
                              "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')"));
  // The direct request takes the first refusal. The two run requests after it are the second and
  // third Inhibit calls, and each still asks.
  EXPECT_FALSE(sys::KeepAwake::request("test"));
  CapturedStreams streams;
  EXPECT_FALSE(keep_awake_for_run("home").held());
  EXPECT_FALSE(keep_awake_for_run("work").held());
  EXPECT_EQ(mock_calls(bus.address(), logind_name, logind_object).size(), 3u);
  // The line appears in the first such test of the process only (a repeated run sees none).
  static bool first = true;
  const std::string log = streams.take_out() + streams.take_err();
  // A D-Bus AccessDenied refusal is expected to be logged with permission_denied's message.
  EXPECT_EQ(count(log, "awake during runs: " + std::make_error_code(std::errc::permission_denied).message()),
            first ? 1u : 0u)
      << log;
  first = false;
}

}  // namespace
}  // namespace quarrytide
