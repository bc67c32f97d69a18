/*
 * Drives the uninstall path of install_steps against a fake platform and a fake service control
 * that records each systemctl call and fails the ones it is told to. As root, it disables the
 * system unit and then reloads, and a failed disable leaves the unit file in place. As a user, it
 * removes the autostart entry and the user unit. Deleting state removes the state folder only when
 * every entry in it is one of the program's own.
 */
#include "install/install_steps.hpp"

#include <gtest/gtest.h>

#include "install/state_removal.hpp"
#include "support/captured_streams.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_service_control.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

struct UninstallTest : testing::Test {
  TemporaryFolder folder;
  FakePlatform platform;
  FakeServiceControl services;
  ScopedEnvironment environment;
  InstallContext context;

  // Every place points into the temporary folder, and LANGUAGE is set so the English messages can
  // be compared.
  void SetUp() override {
    platform.home = folder / "home";
    platform.user_config = folder / "config";
    platform.user_state = folder / "state-home";
    environment.set("LANGUAGE", "en");
    environment.set("QUARRYTIDE_STATE_DIR", (folder / "state").string());
    // The stop datagram goes to no server of the machine's.
    environment.set("XDG_RUNTIME_DIR", (folder / "run").string());
    context.platform = &platform;
    context.services = &services;
    context.places = EntryPlaces{.system_unit = folder / "etc/quarrytide.service",
                                 .user_unit = folder / "config/systemd/user/quarrytide.service",
                                 .autostart = folder / "config/autostart/quarrytide.desktop",
                                 .shortcut = folder / "share/applications/quarrytide.desktop"};
    // The user manager is reported as running, so the user unit is stopped through systemctl
    // --user.
    context.user_manager_running = [] { return true; };
  }

  std::expected<void, InstallError> uninstall(bool delete_state = false) {
    return install_steps({.action = InstallCommand::Action::Uninstall, .delete_state = delete_state}, "127.0.0.1:1",
                         context);
  }
};

// The first run disables and stops the service, then reloads after the unit file is gone. A second
// run finds no unit, makes no calls and says so.
TEST_F(UninstallTest, RootDisablesAndRemovesTheUnitThenReloads) {
  platform.elevated = true;
  write_text_file(context.places.system_unit, "[Unit]\n");
  CapturedStreams streams;
  ASSERT_TRUE(uninstall());
  EXPECT_EQ(services.calls, (std::vector<std::string>{"disable --now quarrytide.service", "daemon-reload"}));
  EXPECT_FALSE(fs::exists(context.places.system_unit));
  const std::string said = streams.take_out();
  EXPECT_NE(said.find("Removed the service in " + context.places.system_unit.string()), std::string::npos);
  EXPECT_NE(said.find("Stopped the running server"), std::string::npos) << said;

  services.calls.clear();
  ASSERT_TRUE(uninstall());
  EXPECT_TRUE(services.calls.empty());
  EXPECT_NE(streams.take_out().find("No service to remove"), std::string::npos);
}

// When the disable fails, its command, exit code and output become the error, and the unit file
// stays because the service was never disabled.
TEST_F(UninstallTest, AFailedDisableKeepsTheUnit) {
  platform.elevated = true;
  write_text_file(context.places.system_unit, "[Unit]\n");
  services.failing.insert("disable --now quarrytide.service");
  auto failed = uninstall();
  ASSERT_FALSE(failed);
  EXPECT_EQ(to_long_text(failed.error()), "`systemctl disable --now quarrytide.service` failed (exit 1): refused");
  EXPECT_TRUE(fs::exists(context.places.system_unit));
}

// Without elevation, only the user's entries are touched: one --user disable and no daemon-reload,
// and the message says nothing about logging out.
TEST_F(UninstallTest, AUserLosesEntriesAndUnitAndTheUnitStops) {
  write_text_file(*context.places.autostart, "[Desktop Entry]\n");
  write_text_file(*context.places.user_unit, "[Unit]\n");
  CapturedStreams streams;
  ASSERT_TRUE(uninstall());
  EXPECT_EQ(services.calls, (std::vector<std::string>{"--user disable --now quarrytide.service"}));
  EXPECT_FALSE(fs::exists(*context.places.autostart));
  EXPECT_FALSE(fs::exists(*context.places.user_unit));
  const std::string said = streams.take_out();
  EXPECT_NE(said.find("Removed the login service in " + context.places.autostart->string()), std::string::npos) << said;
  EXPECT_EQ(said.find("logout"), std::string::npos) << said;
  EXPECT_NE(said.find("Stopped the running server"), std::string::npos) << said;
}

// The folder holds only names the program writes: the database and its side files, the token, the
// locks and the run logs.
TEST_F(UninstallTest, DeleteRemovesOnlyAFolderOfTheProgramsOwnEntries) {
  const fs::path state = folder / "state";
  for (const char* name : {"state", "state-wal", "state-shm", "admin-token", "locks/a.lock", "runs/home/1.log"}) {
    write_text_file(state / name, "x");
  }
  // A link inside is removed, never followed.
  write_text_file(folder / "elsewhere/keep.txt", "kept");
  // A link to a folder outside the state folder must be removed as a link, leaving its target's
  // files untouched.
  fs::create_directory_symlink(folder / "elsewhere", state / "runs" / "linked");
  CapturedStreams streams;
  ASSERT_TRUE(uninstall(true));
  EXPECT_FALSE(fs::exists(state));
  EXPECT_EQ(read_text_file(folder / "elsewhere/keep.txt"), "kept");
  EXPECT_NE(streams.take_out().find("Deleted " + state.string()), std::string::npos);
  // No folder at all is no error, and no event.
  ASSERT_TRUE(uninstall(true));
  EXPECT_EQ(streams.take_out().find("Deleted "), std::string::npos);
}

// Documents is not one of the program's names, so the whole deletion is refused. Even admin-token,
// which would qualify, is kept.
TEST_F(UninstallTest, DeleteRefusesAFolderThatHoldsAnythingElse) {
  // The state folder set to the home folder must never take the home with it.
  environment.set("QUARRYTIDE_STATE_DIR", (folder / "home").string());
  write_text_file(folder / "home/admin-token", "x");
  write_text_file(folder / "home/Documents/letter.txt", "mine");
  auto refused = uninstall(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_long_text(refused.error()),
            (folder / "home").string() + " holds Documents, which is not quarrytide's: nothing was deleted");
  EXPECT_EQ(read_text_file(folder / "home/Documents/letter.txt"), "mine");
  EXPECT_TRUE(fs::exists(folder / "home/admin-token"));
}

}  // namespace
}  // namespace quarrytide
