// The tray of `serve` on a private session bus, run by the real executable as a plain user, with
// python-dbusmock's stand-ins for the panel's watcher and the desktop portal.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/serve_fixture.hpp"
#include "support/system_bus.hpp"
#include "support/tray_client.hpp"

namespace quarrytide {
namespace {

// The server runs from a copy of the executable that the plain user owns, as a program that
// updates itself, so that it offers both switches.
struct TrayServeTest : ServeTest {
  // Shared by every test in the suite: it is made once in SetUpTestSuite and released in
  // TearDownTestSuite, so each test runs the same copied executable.
  static inline std::unique_ptr<TemporaryFolder> app;

  // Builds the suite's copy. The folder gets full rights for the owner and execute for group and
  // others, so the plain user can pass through it. Then the executable is copied in, and bin is
  // handed to the plain user, whose number is used as both owner and group.
  static void SetUpTestSuite() {
    app = std::make_unique<TemporaryFolder>();
    fs::permissions(app->path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(*app / "bin");
    fs::copy_file(QUARRYTIDE_EXE, *app / "bin/quarrytide");
    run_program({"/bin/chown", "-R", std::to_string(plain_user) + ":" + std::to_string(plain_user), (*app / "bin").string()});
  }
  static void TearDownTestSuite() { app.reset(); }

  // Each test gets its own bus daemon under its own root. The test is skipped before that daemon
  // is started when dbusmock is missing.
  void SetUp() override {
    ServeTest::SetUp();
    if (!dbusmock_installed()) GTEST_SKIP() << "python3-dbusmock is not installed (scripts/setup installs it)";
    fs::create_directories(root / "bus");
    bus = std::make_unique<BusDaemon>(root / "bus");
    // An empty address means the daemon never reported one, so every later bus call in the test
    // would have nothing to reach.
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    ::chmod((root / "bus/system_bus").c_str(), 0777);
    write_profile();
  }

  // Runs serve as the plain user from the suite's copy. emplace never replaces a key that is
  // already there, so the caller's value wins. The third test passes std::nullopt for the release
  // address, so the default below is not added.
  std::unique_ptr<RunningProgram> start_with_tray(std::map<std::string, std::optional<std::string>> more = {}) const {
    more.emplace("DBUS_SESSION_BUS_ADDRESS", bus->address());
    // Gives serve a release source, which the first test needs for the automatic-update switch to
    // be enabled.
    more.emplace("QUARRYTIDE_RELEASE_URL", "https://127.0.0.1:9/releases");
    return std::make_unique<RunningProgram>(plain_user_command((*app / "bin/quarrytide").string(), {"serve"}),
                                            options(std::move(more)));
  }
  std::unique_ptr<MockService> start_watcher(const std::string& register_code = "") const {
    auto watcher = std::make_unique<MockService>(bus->address(), watcher_bus_name,
                                                 watcher_mock_arguments(root.path(), register_code));
    // This is EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a
    // function that returns a value, so a failed start is reported and the test goes on.
    EXPECT_TRUE(watcher->ready());
    return watcher;
  }
  // True once the watcher's recorded calls include RegisterStatusNotifierItem, meaning serve has
  // registered its item with it.
  bool registered() const {
    const auto calls = mock_calls(bus->address(), watcher_bus_name, watcher_object);
    return std::ranges::find(calls, "RegisterStatusNotifierItem") != calls.end();
  }
  // The item's name once its first menu is there; empty when none came.
  std::string item() const {
    // The loop polls for up to 30 seconds. A name is kept only when an item is found and its
    // layout has at least one entry, so an item without a menu still counts as absent.
    std::string name;
    eventually([&] {
      const auto found = find_tray_item(bus->address());
      const auto layout = found ? read_tray_layout(bus->address(), *found) : std::nullopt;
      if (layout && !layout->items.empty()) name = *found;
      return !name.empty();
    }, seconds(30));
    return name;
  }
  // The first newer layout whose switch at `index` is in `state` (other passes, such as the
  // listing at start, may send layouts of their own in between); the last one read when none is.
  std::optional<TrayLayout> layout_after(const std::string& item, std::uint32_t revision, std::size_t index,
                                         int state) const {
    // Each poll overwrites this value, so on timeout the caller gets the last read, which may be
    // empty or in the wrong state. That is why callers assert on it and then check the state
    // again.
    std::optional<TrayLayout> layout;
    eventually([&] {
      layout = read_tray_layout(bus->address(), item);
      return layout && layout->revision > revision && layout->items.size() > index &&
             layout->items[index].toggle_state == state;
    }, seconds(20));
    return layout;
  }
  bool click(const std::string& item, const std::string& label) const {
    // The id is taken from a fresh layout on every click. The method returns false when the
    // layout, the label or the click itself fails.
    const auto layout = read_tray_layout(bus->address(), item);
    const auto entry = layout ? find_menu_item(*layout, label) : std::nullopt;
    return entry && click_tray_item(bus->address(), item, entry->id);
  }

  // Made per test in SetUp; start_with_tray hands its address to serve as the session bus.
  std::unique_ptr<BusDaemon> bus;
};

// A pixel the front square of the mark covers fully: its red byte is the glyph's colour.
constexpr std::size_t front_square_red = (24 * 36 + 24) * 4 + 1;

TEST_F(TrayServeTest, ShowsTheCollectionAndBothSwitchesAndAClickTurnsOnAutomaticUpdates) {
  // The setting starts commented out, so the switch reads 0. After the click the whole file must
  // be exactly the uncommented line, with no second copy added.
  write_text_file(root / "config/quarrytide/quarrytide.env", "#QUARRYTIDE_AUTO_UPDATE=true\n");
  hand_over();
  ASSERT_EQ(run_program({"/bin/chown", "-R", "65534:65534", (root / "config").string()}).exit_code, 0);
  const auto watcher = start_watcher();
  auto server = start_with_tray();
  // The call blocks until the item has a menu; an empty name fails the test and prints serve's
  // error output.
  const std::string name = item();
  ASSERT_FALSE(name.empty()) << server->err();
  EXPECT_TRUE(eventually([&] { return registered(); }));

  const auto pixmap = read_tray_pixmap(bus->address(), name);
  ASSERT_TRUE(pixmap);
  EXPECT_EQ(pixmap->width, 36);
  EXPECT_EQ(pixmap->height, 36);
  EXPECT_EQ(pixmap->argb.size(), 36U * 36U * 4U);
  // front_square_red is (24*36+24)*4+1 = 3553: row 24, column 24 of the 36-pixel-wide image, four
  // bytes per pixel, plus one to step past the alpha byte of ARGB.
  EXPECT_EQ(pixmap->argb[front_square_red], 0) << "black on the light theme without a portal";

  const auto layout = read_tray_layout(bus->address(), name);
  ASSERT_TRUE(layout);
  // The tests address entries by these fixed positions, so moving an entry in the menu breaks
  // them.
  ASSERT_EQ(layout->items.size(), 9U);
  EXPECT_TRUE(layout->items[0].label.starts_with("Quarrytide "));
  EXPECT_FALSE(layout->items[0].enabled);
  EXPECT_EQ(layout->items[1].label, "Open Quarrytide");
  EXPECT_TRUE(std::regex_match(layout->items[3].label, std::regex("home: (healthy|degraded|failing)"))) << layout->items[3].label;
  EXPECT_TRUE(layout->items[3].enabled);
  EXPECT_EQ(layout->items[5].label, "Start at login");
  // Only the second test writes an applications entry under the data home, so this switch is
  // disabled here.
  EXPECT_FALSE(layout->items[5].enabled) << "no shortcut was installed";
  EXPECT_EQ(layout->items[6].label, "Update automatically");
  EXPECT_TRUE(layout->items[6].enabled);
  EXPECT_EQ(layout->items[6].toggle_state, 0);
  EXPECT_EQ(layout->items[8].label, "Quit (pause automatic backups)");

  ASSERT_TRUE(click(name, "Update automatically"));
  // The helper waits for a revision newer than the one read before the click, with entry 6 now on.
  const auto updated = layout_after(name, layout->revision, 6, 1);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->items[6].toggle_state, 1);
  EXPECT_EQ(read_text_file(root / "config/quarrytide/quarrytide.env"), "QUARRYTIDE_AUTO_UPDATE=true\n");

  ASSERT_TRUE(click(name, "Quit (pause automatic backups)"));
  EXPECT_EQ(server->wait_for_exit(seconds(30)), 0) << server->err();
  // Once the process has quit, nobody owns the item's bus name.
  EXPECT_FALSE(bus_name_has_owner(bus->address(), name));
}

// With both entries present, the switch starts enabled and on. Turning it off deletes the
// autostart file. Turning it on again writes a new file whose Exec line names the copy's full path
// instead of the bare command in the original entry.
TEST_F(TrayServeTest, WithTheInstalledEntriesAClickOnStartAtLoginRemovesThenWritesTheAutostartEntry) {
  const fs::path autostart = root / "config/autostart/quarrytide.desktop";
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Quarrytide\nExec=quarrytide serve\n";
  write_text_file(autostart, entry);
  write_text_file(root / "home/data/applications/quarrytide.desktop", entry);
  hand_over();
  ASSERT_EQ(run_program({"/bin/chown", "-R", "65534:65534", (root / "config").string(), (root / "home").string()}).exit_code, 0);
  const auto watcher = start_watcher();
  // XDG_DATA_HOME points serve at the folder that holds applications/quarrytide.desktop.
  auto server = start_with_tray({{"XDG_DATA_HOME", (root / "home/data").string()}});
  const std::string name = item();
  ASSERT_FALSE(name.empty()) << server->err();
  const auto layout = read_tray_layout(bus->address(), name);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->items[5].label, "Start at login");
  EXPECT_TRUE(layout->items[5].enabled);
  EXPECT_EQ(layout->items[5].toggle_state, 1);

  ASSERT_TRUE(click(name, "Start at login"));
  const auto off = layout_after(name, layout->revision, 5, 0);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->items[5].toggle_state, 0);
  EXPECT_FALSE(fs::exists(autostart));

  ASSERT_TRUE(click(name, "Start at login"));
  // This waits relative to off->revision, so the second change must arrive in a layout newer than
  // the first change's.
  const auto on = layout_after(name, off->revision, 5, 1);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->items[5].toggle_state, 1);
  EXPECT_TRUE(read_text_file(autostart).find("\nExec=" + (*app / "bin/quarrytide").string() + " serve\n") != std::string::npos)
      << read_text_file(autostart);

  ASSERT_TRUE(click(name, "Quit (pause automatic backups)"));
  EXPECT_EQ(server->wait_for_exit(seconds(30)), 0) << server->err();
}

// With no release source, the automatic-update switch is disabled.
TEST_F(TrayServeTest, OpensTheCollectionsPageAndTheUiWithALoginCodeButNeverTheToken) {
  const auto watcher = start_watcher();
  auto server = start_with_tray({{"QUARRYTIDE_RELEASE_URL", std::nullopt}});
  const std::string name = item();
  ASSERT_FALSE(name.empty()) << server->err();
  const auto layout = read_tray_layout(bus->address(), name);
  ASSERT_TRUE(layout);
  const auto auto_update = find_menu_item(*layout, "Update automatically");
  ASSERT_TRUE(auto_update);
  EXPECT_FALSE(auto_update->enabled) << "no release source";

  // Entry 3 is clicked by id because its label changes with the health word.
  ASSERT_TRUE(click_tray_item(bus->address(), name, layout->items[3].id));
  ASSERT_TRUE(click(name, "Open Quarrytide"));
  // opened.txt gains one line per opened target; the test waits for two: the collections page,
  // then the login file.
  ASSERT_TRUE(eventually([&] { return std::ranges::count(read_text_file(root / "run/opened.txt"), '\n') == 2; }));
  const std::string opened = read_text_file(root / "run/opened.txt");
  const std::string base = "http://127\\.0\\.0\\.1:" + std::to_string(port);
  std::smatch page;
  // The regex's group captures the login page's path: a file in run named with 64 hex digits.
  ASSERT_TRUE(std::regex_match(opened, page, std::regex(base + "/collections/home\n(" + (root / "run").string() +
                                                        "/quarrytide-login-[0-9a-f]{64}\\.html)\n")))
      << opened;
  const std::string link = link_in_login_page(page[1].str());
  EXPECT_TRUE(std::regex_match(link, std::regex(base + "/login#[0-9a-f]{64}"))) << link;
  const std::string token = read_text_file(root / "state/admin-token");
  ASSERT_FALSE(token.empty());
  // Neither the admin token nor the login code may appear among the opened targets; the code must
  // live only inside the page.
  EXPECT_EQ(opened.find(token), std::string::npos);
  EXPECT_EQ(opened.find(link.substr(link.find('#') + 1)), std::string::npos) << "the code stays in the page";
  // This test ends with SIGTERM instead of the Quit entry, and still expects exit code 0.
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(TrayServeTest, TheIconTurnsWhiteWhenThePortalSwitchesToDark) {
  MockService portal(bus->address(), portal_bus_name, {portal_bus_name, portal_object, portal_settings_interface});
  ASSERT_TRUE(portal.ready());
  // The scheme is set before serve starts, so the first pixmap is drawn under value 0.
  ASSERT_TRUE(set_portal_color_scheme(bus->address(), 0, false));
  const auto watcher = start_watcher();
  auto server = start_with_tray();
  const std::string name = item();
  ASSERT_FALSE(name.empty()) << server->err();
  // The lambda returns -1 when there is no pixmap or it is too short. That keeps the index in
  // range and can never match 0 or 255.
  const auto red = [&] {
    const auto pixmap = read_tray_pixmap(bus->address(), name);
    return pixmap && pixmap->argb.size() > front_square_red ? pixmap->argb[front_square_red] : -1;
  };
  EXPECT_EQ(red(), 0);
  ASSERT_TRUE(set_portal_color_scheme(bus->address(), 1, true));
  // A red byte of 255 in the front square means the glyph has turned white.
  EXPECT_TRUE(eventually([&] { return red() == 255; }, seconds(20)));
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

TEST_F(TrayServeTest, QuitEndsServeEvenWhenTheWatcherNeverAnswers) {
  const auto watcher = start_watcher("import time\ntime.sleep(120)");
  auto server = start_with_tray();
  const std::string name = item();
  ASSERT_FALSE(name.empty()) << server->err();
  ASSERT_TRUE(click(name, "Quit (pause automatic backups)"));
  EXPECT_EQ(server->wait_for_exit(seconds(30)), 0) << server->err();
  EXPECT_FALSE(bus_name_has_owner(bus->address(), name));
}

// serve prints its serving line and is healthy without a watcher, its item and menu are already on
// the bus, and a watcher started afterwards receives a registration within 20 seconds.
TEST_F(TrayServeTest, WithoutAWatcherServeServesAndAWatcherStartedLaterGetsTheItem) {
  auto server = start_with_tray();
  ASSERT_TRUE(printed(*server, serving_line())) << server->err();
  EXPECT_TRUE(healthy());
  ASSERT_FALSE(item().empty());
  const auto watcher = start_watcher();
  EXPECT_TRUE(eventually([&] { return registered(); }, seconds(20)));
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait_for_exit(seconds(20)), 0) << server->err();
}

}  // namespace
}  // namespace quarrytide
