/*
 * Runs run_tray on a thread against a private dbus-daemon and checks it over D-Bus as a panel
 * would. The item owns its bus name soon after start but registers with the watcher only after its
 * first update. It then serves the menu layout and icon pixmap built from that update and hands
 * clicks on enabled entries to on_menu. Updates arrive through TrayChannel, quit ends the thread,
 * and refresh is notified when the portal's colour scheme is read or changes. The support helpers
 * retry bus reads with eventually until a condition holds.
 */
#include "tray/tray_thread.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "support/catalog_language.hpp"
#include "support/process.hpp"
#include "support/scoped_environment.hpp"
#include "support/system_bus.hpp"
#include "support/temporary_folder.hpp"
#include "support/tray_client.hpp"

namespace quarrytide {
namespace {

// The tray thread on a private session bus, with python-dbusmock's stand-ins for the panel's
// watcher and the desktop portal where a test starts them.
class TrayThread : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dbusmock_installed()) GTEST_SKIP() << "python3-dbusmock is not installed (scripts/setup installs it)";
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    // The tray uses the bus named by DBUS_SESSION_BUS_ADDRESS, so it must point at the private bus
    // before start opens the session bus.
    environment_.set("DBUS_SESSION_BUS_ADDRESS", bus_.address());
  }
  // Stopping in TearDown ends the thread even after an early failure; a second stop skips the join
  // once the thread is no longer joinable.
  void TearDown() override { stop(); }

  void start() {
    sys::BusConnection connection = sys::open_session_bus();
    ASSERT_TRUE(connection);
    // The connection is opened on the test thread and moved into the tray thread.
    thread_ = std::thread(run_tray, std::move(connection),
                          TrayThreadInputs{.channel = channel_,
                                           .quit = &quit_,
                                           .refresh = &refresh_,
                                           .on_menu = [this](std::string_view id) {
                                             // Clicks arrive on the tray thread, so clicks_ is
                                             // guarded by mutex_.
                                             const std::lock_guard lock(mutex_);
                                             clicks_.emplace_back(id);
                                           }});
  }
  void stop() {
    quit_.notify();
    if (thread_.joinable()) thread_.join();
  }
  // register_code is extra code for the mock's registration method; the quit test passes a long
  // sleep so the registration never answers.
  std::unique_ptr<MockService> start_watcher(const std::string& register_code = "") {
    auto watcher = std::make_unique<MockService>(bus_.address(), watcher_bus_name,
                                                 watcher_mock_arguments(folder_.path(), register_code));
    EXPECT_TRUE(watcher->ready());
    return watcher;
  }
  bool registered() const {
    const auto calls = mock_calls(bus_.address(), watcher_bus_name, watcher_object);
    return std::find(calls.begin(), calls.end(), "RegisterStatusNotifierItem") != calls.end();
  }
  std::vector<std::string> clicks() {
    const std::lock_guard lock(mutex_);
    return clicks_;
  }
  std::string item() const { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }
  // Waits until the served layout's revision exceeds the given one, so the caller sees a layout
  // built after its update.
  std::optional<TrayLayout> layout_after(std::uint32_t revision) {
    std::optional<TrayLayout> layout;
    eventually([&] {
      layout = read_tray_layout(bus_.address(), item());
      return layout && layout->revision > revision;
    });
    return layout;
  }

  const InLanguage english_{"en"};
  TemporaryFolder folder_;
  BusDaemon bus_{folder_.path()};
  ScopedEnvironment environment_;
  std::shared_ptr<TrayChannel> channel_ = *TrayChannel::create();
  sys::Notification quit_ = *sys::Notification::create();
  sys::Notification refresh_ = *sys::Notification::create();
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> clicks_;
};

const TrayUpdate sample_update{
    .lines = {{"home: healthy", "http://h/collections/home", 0}, {"old: failing", std::nullopt, 2}},
    .switches = {{SwitchKind::AtLogin, SwitchState::Unavailable}, {SwitchKind::AutoUpdate, SwitchState::Off}}};

TEST_F(TrayThread, RegistersOnItsFirstUpdateAndServesItsMenuIconAndClicks) {
  const auto watcher = start_watcher();
  start();
  ASSERT_TRUE(eventually([&] { return bus_name_has_owner(bus_.address(), item()); }));
  EXPECT_FALSE(registered()) << "nothing to show yet";

  ASSERT_TRUE(channel_->send(sample_update));
  ASSERT_TRUE(eventually([&] { return registered(); }));
  const auto layout = layout_after(0);
  ASSERT_TRUE(layout);
  std::vector<std::string> labels;
  for (const auto& entry : layout->items) labels.push_back(entry.type == "separator" ? "-" : entry.label);
  // The title holds the version, so labels[0] is compared with itself; separators show as -.
  EXPECT_EQ(labels, (std::vector<std::string>{labels[0], "Open Quarrytide", "-", "home: healthy", "old: failing", "-",
                                              "Start at login", "Update automatically", "-",
                                              "Quit (pause automatic backups)"}));
  // The title, a line without a link and an Unavailable switch are disabled.
  EXPECT_FALSE(layout->items[0].enabled);
  EXPECT_FALSE(layout->items[4].enabled);
  EXPECT_FALSE(layout->items[6].enabled);
  EXPECT_EQ(layout->items[6].toggle_type, "checkmark");
  EXPECT_EQ(layout->items[7].toggle_state, 0);

  const auto pixmap = read_tray_pixmap(bus_.address(), item());
  ASSERT_TRUE(pixmap);
  EXPECT_EQ(pixmap->width, 36);
  EXPECT_EQ(pixmap->height, 36);
  // The pixels match badge 2, the highest level in sample_update, on the light theme.
  EXPECT_EQ(pixmap->argb, tray_icon_pixmap(2, false));

  // Disabled entries, the title and unknown items are ignored; the others hand over their ids.
  for (const std::int32_t id : {layout->items[0].id, layout->items[4].id, layout->items[6].id, 99,
                                layout->items[3].id, layout->items[7].id, layout->items[9].id}) {
    // Clicks on disabled entries still succeed on the bus; only the unknown id 99 may fail.
    EXPECT_TRUE(click_tray_item(bus_.address(), item(), id) || id == 99);
  }
  ASSERT_TRUE(eventually([&] { return clicks().size() == 3; }));
  // Only the three enabled entries reach on_menu, each by its id, and the thread goes on serving
  // after the quit click.
  EXPECT_EQ(clicks(), (std::vector<std::string>{"http://h/collections/home", "AutoUpdate", "quit"}));

  TrayUpdate switched = sample_update;
  switched.switches[1].state = SwitchState::On;
  ASSERT_TRUE(channel_->send(switched));
  const auto updated = layout_after(layout->revision);
  ASSERT_TRUE(updated);
  // Turning the switch On raises the revision and shows toggle state 1.
  EXPECT_EQ(updated->items[7].toggle_state, 1);
}

TEST_F(TrayThread, AWatcherThatAppearsLaterGetsTheItemRegistered) {
  start();
  ASSERT_TRUE(channel_->send(sample_update));
  ASSERT_TRUE(layout_after(0));
  const auto watcher = start_watcher();
  // A watcher that starts after the first update still gets the item registered.
  EXPECT_TRUE(eventually([&] { return registered(); }));
}

TEST_F(TrayThread, QuitEndsTheThreadAndTheItemLeavesTheBusEvenWhenTheWatcherNeverAnswers) {
  const auto watcher = start_watcher("import time\ntime.sleep(60)");
  start();
  ASSERT_TRUE(channel_->send(sample_update));
  const auto first = layout_after(0);
  ASSERT_TRUE(first);
  ASSERT_TRUE(channel_->send(sample_update));  // handled while the registration waits for its answer
  EXPECT_TRUE(layout_after(first->revision));
  stop();
  // Once stop returns the item has left the bus, though its registration call never got an answer.
  EXPECT_FALSE(bus_name_has_owner(bus_.address(), item()));
  EXPECT_FALSE(channel_->send(sample_update)) << "an ended thread takes no more updates";
}

TEST_F(TrayThread, TheColourSchemeFollowsThePortalAndAsksForARefresh) {
  MockService portal(bus_.address(), portal_bus_name, {portal_bus_name, portal_object, portal_settings_interface});
  ASSERT_TRUE(portal.ready());
  ASSERT_TRUE(set_portal_color_scheme(bus_.address(), 1, false));
  start();
  EXPECT_TRUE(refresh_.wait_for(std::chrono::seconds(5))) << "the dark scheme read at the start";
  ASSERT_TRUE(channel_->send(sample_update));
  ASSERT_TRUE(layout_after(0));
  // The pixmap uses the dark theme's colour.
  EXPECT_EQ(read_tray_pixmap(bus_.address(), item())->argb, tray_icon_pixmap(2, true));

  ASSERT_TRUE(set_portal_color_scheme(bus_.address(), 2, true));  // "light": anything but 1
  EXPECT_TRUE(refresh_.wait_for(std::chrono::seconds(5)));
  ASSERT_TRUE(channel_->send(sample_update));
  // The test sends an update after the refresh and the icon returns to the light theme.
  EXPECT_TRUE(eventually([&] { return read_tray_pixmap(bus_.address(), item())->argb == tray_icon_pixmap(2, false); }));
}

}  // namespace
}  // namespace quarrytide
