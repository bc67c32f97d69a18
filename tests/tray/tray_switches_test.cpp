/*
 * Tests the two tray switches against files in a temporary folder. AutoUpdate reads and writes the
 * QUARRYTIDE_AUTO_UPDATE assignment in the user's env file. AtLogin follows the autostart desktop
 * entry and counts as available only while the application shortcut exists. SwitchPlaces gathers
 * the paths, the platform and the autostart writer. The fixture's writer records every request in
 * writes_ and then writes or removes the entry itself, so each test sees both what toggle_switch
 * asked for and the result on disk.
 */
#include "tray/tray_switches.hpp"

#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

class TraySwitches : public ::testing::Test {
 protected:
  TraySwitches() {
    // user_config is folder_/config, the folder under which env_file expects
    // quarrytide/quarrytide.env.
    platform_.user_config = folder_ / "config";
    platform_.home = folder_ / "home";
    places_ = SwitchPlaces{.platform = &platform_,
                           .autostart_entry = folder_ / "config/autostart/quarrytide.desktop",
                           .shortcut = folder_ / "home/.local/share/applications/quarrytide.desktop",
                           .release_source = true,
                           .executable = "/opt/q/quarrytide",
                           .self_updatable = true,
                           .write_autostart = [this](const std::optional<std::string>& executable) {
                             // Each call is recorded first; a value means write an entry whose
                             // Exec runs that executable with serve, nullopt means remove the
                             // entry.
                             writes_.push_back(executable);
                             if (executable) {
                               write_text_file(*places_.autostart_entry, "[Desktop Entry]\nExec=" + *executable + " serve\n");
                             } else {
                               std::filesystem::remove(*places_.autostart_entry);
                             }
                             // The writer always reports success, so a failed click comes from
                             // toggle_switch itself.
                             return std::expected<void, std::string>{};
                           }};
  }
  std::filesystem::path env_file() const { return folder_ / "config/quarrytide/quarrytide.env"; }

  TemporaryFolder folder_;
  FakePlatform platform_;
  SwitchPlaces places_;
  std::vector<std::optional<std::string>> writes_;
};

TEST_F(TraySwitches, AutoUpdateReadsTheFirstAssignmentAndAClickSetsIt) {
  struct Case {
    std::string file;
    SwitchState state;
    std::string after_click;
  };
  // Only the exact uppercase name counts, and TRUE or true reads as On while 1 and yes read as
  // Off. Only the first assignment is read: a click rewrites it with lowercase true or false and
  // comments out later ones. A commented assignment gives way to the new one, and a lowercase name
  // is left alone with a new line appended.
  const std::vector<Case> cases{
      {"QUARRYTIDE_AUTO_UPDATE=TRUE\n", SwitchState::On, "QUARRYTIDE_AUTO_UPDATE=false\n"},
      {"QUARRYTIDE_AUTO_UPDATE=1\n", SwitchState::Off, "QUARRYTIDE_AUTO_UPDATE=true\n"},
      {"QUARRYTIDE_AUTO_UPDATE=yes\n", SwitchState::Off, "QUARRYTIDE_AUTO_UPDATE=true\n"},
      {"QUARRYTIDE_AUTO_UPDATE=true\nQUARRYTIDE_AUTO_UPDATE=false\n", SwitchState::On,
       "QUARRYTIDE_AUTO_UPDATE=false\n#QUARRYTIDE_AUTO_UPDATE=false\n"},
      {"A=1\n#QUARRYTIDE_AUTO_UPDATE=true\n", SwitchState::Off, "A=1\nQUARRYTIDE_AUTO_UPDATE=true\n"},
      {"quarrytide_auto_update=true\n", SwitchState::Off,
       "quarrytide_auto_update=true\nQUARRYTIDE_AUTO_UPDATE=true\n"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the file, so the cases do not depend on each other.
    write_text_file(env_file(), c.file);
    EXPECT_EQ(auto_update_state(places_), c.state) << c.file;
    ASSERT_TRUE(toggle_switch(SwitchKind::AutoUpdate, places_)) << c.file;
    EXPECT_EQ(read_text_file(env_file()), c.after_click) << c.file;
  }
}

// A missing env file reads as Off, and the click creates it with the single assignment.
TEST_F(TraySwitches, AutoUpdateWithoutAFileIsOffAndAClickCreatesIt) {
  EXPECT_EQ(auto_update_state(places_), SwitchState::Off);
  ASSERT_TRUE(toggle_switch(SwitchKind::AutoUpdate, places_));
  EXPECT_EQ(read_text_file(env_file()), "QUARRYTIDE_AUTO_UPDATE=true\n");
  EXPECT_EQ(auto_update_state(places_), SwitchState::On);
}

// Without a release source the switch is listed but Unavailable; when the install cannot update
// itself it is left out. AtLogin is Unavailable throughout because no shortcut exists.
TEST_F(TraySwitches, AutoUpdateIsUnavailableWithoutAReleaseSourceAndAbsentForAPackage) {
  places_.release_source = false;
  EXPECT_EQ(switch_states(places_), (std::vector<TraySwitch>{{SwitchKind::AtLogin, SwitchState::Unavailable},
                                                             {SwitchKind::AutoUpdate, SwitchState::Unavailable}}));
  places_.self_updatable = false;
  EXPECT_EQ(switch_states(places_), (std::vector<TraySwitch>{{SwitchKind::AtLogin, SwitchState::Unavailable}}));
}

TEST_F(TraySwitches, AtLoginFollowsTheAutostartEntryWhileTheShortcutExists) {
  EXPECT_EQ(at_login_state(places_), SwitchState::Unavailable);
  write_text_file(*places_.autostart_entry, "[Desktop Entry]\nExec=x serve\n");
  EXPECT_EQ(at_login_state(places_), SwitchState::Unavailable);  // no shortcut: not installed

  write_text_file(*places_.shortcut, "[Desktop Entry]\n");
  EXPECT_EQ(at_login_state(places_), SwitchState::On);
  // Hidden=true or X-GNOME-Autostart-enabled=false turns the switch Off, blanks around the equals
  // sign included.
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false", "Hidden = true"}) {
    write_text_file(*places_.autostart_entry, std::string("[Desktop Entry]\nExec=x serve\n") + off + "\n");
    EXPECT_EQ(at_login_state(places_), SwitchState::Off) << off;
  }
  // Only keys of the main section count: Hidden=true under a desktop action leaves it On.
  write_text_file(*places_.autostart_entry, "[Desktop Entry]\nHidden=false\n[Desktop Action x]\nHidden=true\n");
  EXPECT_EQ(at_login_state(places_), SwitchState::On);

  // The remaining members take their defaults, so write_autostart is empty; with no writer the
  // switch reads as Unavailable.
  const SwitchPlaces no_writer{places_.platform, places_.autostart_entry, places_.shortcut};
  EXPECT_EQ(at_login_state(no_writer), SwitchState::Unavailable);
}

TEST_F(TraySwitches, AtLoginClicksRemoveThenWriteTheEntryNamingTheExecutable) {
  write_text_file(*places_.shortcut, "[Desktop Entry]\n");
  write_text_file(*places_.autostart_entry, "[Desktop Entry]\nExec=x serve\n");
  // A click on an On switch asks the writer for removal, recorded as nullopt.
  ASSERT_TRUE(toggle_switch(SwitchKind::AtLogin, places_));
  EXPECT_EQ(at_login_state(places_), SwitchState::Off);
  // The deleted suffix is dropped before the path is written, so the entry names
  // /opt/q/quarrytide.
  places_.executable = "/opt/q/quarrytide (deleted)";
  ASSERT_TRUE(toggle_switch(SwitchKind::AtLogin, places_));
  EXPECT_EQ(at_login_state(places_), SwitchState::On);
  EXPECT_EQ(writes_, (std::vector<std::optional<std::string>>{std::nullopt, "/opt/q/quarrytide"}));

  // Turned off by hand: a click turns it on again rather than removing it.
  write_text_file(*places_.autostart_entry, "[Desktop Entry]\nHidden=true\n");
  ASSERT_TRUE(toggle_switch(SwitchKind::AtLogin, places_));
  EXPECT_EQ(writes_.back(), "/opt/q/quarrytide");
}

// A path with an invalid byte is refused before the writer is called, and the error shows the path
// with the byte replaced.
TEST_F(TraySwitches, AnExecutablePathThatIsNotUtf8FailsTheClick) {
  write_text_file(*places_.shortcut, "[Desktop Entry]\n");
  places_.executable = "/opt/q\xFF/quarrytide";
  const auto toggled = toggle_switch(SwitchKind::AtLogin, places_);
  ASSERT_FALSE(toggled);
  EXPECT_NE(toggled.error().find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_TRUE(writes_.empty());
}

}  // namespace
}  // namespace quarrytide
