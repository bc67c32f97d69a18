// The D-Bus notification service against a private dbus-daemon started by the test, with the
// test standing in for the desktop's notification daemon on it.
#include "services/dbus.hpp"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "support/delivery.hpp"
#include "support/fake_machine.hpp"
#include "support/loopback.hpp"
#include "support/redirecting_machine.hpp"
#include "support/temp_folder.hpp"
#include <corvanta/system_machine.hpp>

namespace corvanta {
namespace {

// Urgency accepts names or numbers from urgency, or from priority when urgency is empty, and
// unknown values fall back to 1. x and y must come together as integers. 3000000000 parses here
// but is refused at delivery, as NoBusNoFiles shows.
TEST(DBus, UrlReading) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"kde://", "DBus { urgency: 1, xy: None, include_image: true }"},
      {"dbus://?urgency=critical", "DBus { urgency: 2, xy: None, include_image: true }"},
      {"qt://?urgency=High&image=no", "DBus { urgency: 2, xy: None, include_image: false }"},
      {"dbus://?priority=low", "DBus { urgency: 0, xy: None, include_image: true }"},
      {"dbus://?urgency=&priority=2", "DBus { urgency: 2, xy: None, include_image: true }"},
      {"dbus://?urgency=whatever", "DBus { urgency: 1, xy: None, include_image: true }"},
      {"dbus://?x=-5&y=3", "DBus { urgency: 1, xy: Some((-5, 3)), include_image: true }"},
      {"dbus://?x=3000000000&y=1", "DBus { urgency: 1, xy: Some((3000000000, 1)), include_image: true }"},
      {"dbus://?x=1", "DBus Notification: the x,y coordinates specified are invalid"},
      {"dbus://?x=1&y=two", "DBus Notification: the x,y coordinates specified are invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(testing::parsed_description(parse_dbus_url, c.url), c.expected) << c.url;
}

// A private bus: a configuration of its own (no service folders, so nothing is started on
// demand), listening where the test says, ended with the object.
class BusDaemon {
 public:
  // Writes bus.conf into folder with a policy that lets anything own names and send messages, then
  // starts dbus-daemon on it. If the daemon prints no line, address stays empty; the tests check
  // for this before going on.
  BusDaemon(const std::filesystem::path& folder, const std::string& listen) {
    const std::filesystem::path config = folder / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>"
                          << listen
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // --nofork keeps the daemon itself as the child process, and --print-address=1 sends its
    // address to standard output, where read_line picks it up.
    daemon_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"});
    // The daemon prints its address once it listens.
    address_ = daemon_->read_line().value_or("");
  }
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<testing::ChildProcess> daemon_;
  std::string address_;
};

// One decoded Notify call, with fields in the argument order of the method signature.
struct NotifyArguments {
  std::string app_name;
  // Starts at 99 so that a test can tell the client really sent 0.
  std::uint32_t replaces_id = 99;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  // Each hint maps to its D-Bus type letter and value. Only byte and int32 variants keep their
  // value; any other type is recorded with 0.
  std::map<std::string, std::pair<char, std::int64_t>> hints;
  std::int32_t expire = 0;
};

// Owns org.freedesktop.Notifications on the bus and records each `Notify`, answering with an id
// or, when asked to, with an error.
class FakeNotificationDaemon {
 public:
  // Connects as a bus client, exports Notify and requests the well-known name; ready() is true
  // only if all three steps succeeded. The serving thread starts in either case.
  explicit FakeNotificationDaemon(const std::string& address, bool refuse = false) : refuse_(refuse) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ready_ = sd_bus_start(bus_) >= 0 &&
             sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      vtable, this) >= 0 &&
             sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) >= 0;
    // Processes pending messages back to back and only waits when none was handled. The wait is 50
    // ms (50'000 µs), so stop_ is checked at least that often.
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  FakeNotificationDaemon(const FakeNotificationDaemon&) = delete;
  FakeNotificationDaemon& operator=(const FakeNotificationDaemon&) = delete;
  // The thread uses bus_ until it exits, so it is joined before the bus is closed.
  ~FakeNotificationDaemon() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }

  bool ready() const { return ready_; }
  // Returns a copy under the lock, because the bus thread may be appending at the same time.
  std::vector<NotifyArguments> calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Runs on the bus thread. It copies the strings out before the message goes away, then reads the
  // action list, then walks the a{sv} hints entry by entry, then reads the expiry. The call is
  // recorded before the reply, so calls() already shows it when the client gets the answer.
  static int notify(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* daemon = static_cast<FakeNotificationDaemon*>(self);
    NotifyArguments arguments;
    const char* app = nullptr;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    if (sd_bus_message_read(message, "susss", &app, &arguments.replaces_id, &icon, &summary, &body) < 0) return -EINVAL;
    arguments.app_name = app;
    arguments.icon = icon;
    arguments.summary = summary;
    arguments.body = body;
    char** actions = nullptr;
    // read_strv returns an allocated array whose strings, and the array itself, the caller frees.
    sd_bus_message_read_strv(message, &actions);
    for (char** action = actions; action != nullptr && *action != nullptr; ++action) {
      arguments.actions.emplace_back(*action);
      free(*action);
    }
    free(actions);
    sd_bus_message_enter_container(message, 'a', "{sv}");
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(message, "s", &key);
      char type = 0;
      const char* contents = nullptr;
      // The peeked inner signature of the variant decides how its value is read.
      sd_bus_message_peek_type(message, &type, &contents);
      sd_bus_message_enter_container(message, 'v', contents);
      std::int64_t value = 0;
      if (contents[0] == 'y') {
        std::uint8_t byte = 0;
        sd_bus_message_read(message, "y", &byte);
        value = byte;
      } else if (contents[0] == 'i') {
        std::int32_t number = 0;
        sd_bus_message_read(message, "i", &number);
        value = number;
      } else {
        sd_bus_message_skip(message, contents);
      }
      // Leaves the variant and then the dict entry, so the next iteration can enter the following
      // entry.
      sd_bus_message_exit_container(message);
      sd_bus_message_exit_container(message);
      arguments.hints[key] = {contents[0], value};
    }
    sd_bus_message_exit_container(message);
    sd_bus_message_read(message, "i", &arguments.expire);
    {
      const std::lock_guard lock(daemon->mutex_);
      daemon->calls_.push_back(std::move(arguments));
    }
    // With refuse set, the caller gets this error name and text, which the delivery summary is
    // expected to quote. Otherwise the reply is notification id 7.
    if (daemon->refuse_) return sd_bus_reply_method_errorf(message, "org.example.Failed", "no %s", "way");
    return sd_bus_reply_method_return(message, "u", 7U);
  }

  // Declares only Notify, with the input signature the handler reads and a uint32 reply.
  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  bool refuse_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<NotifyArguments> calls_;
  std::thread thread_;
};

// A machine whose environment names the test's bus and runtime folder, and a cache folder in the
// test's folder, so that no icon lands outside it.
std::shared_ptr<testing::RedirectingMachine> desktop_machine(const testing::TempFolder& folder,
                                                             std::optional<std::string> address,
                                                             std::optional<std::string> runtime) {
  // Wraps the real machine and overrides only these variables; a nullopt stands for the variable
  // being unset. The icon-cache tests rely on this.
  auto machine = std::make_shared<testing::RedirectingMachine>(std::make_shared<SystemMachine>(Agent{}));
  machine->env().variables["DBUS_SESSION_BUS_ADDRESS"] = std::move(address);
  machine->env().variables["XDG_RUNTIME_DIR"] = std::move(runtime);
  machine->env().variables["XDG_CACHE_HOME"] = (folder.path / "cache").string();
  return machine;
}

TEST(DBus, NotifiesThroughTheSessionBus) {
  testing::TempFolder folder;
  // The socket is named bus inside folder, which is where the second half of this test expects the
  // runtime-folder lookup to find it.
  BusDaemon bus(folder.path, "unix:path=" + (folder.path / "bus").string());
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  FakeNotificationDaemon daemon(bus.address());
  ASSERT_TRUE(daemon.ready());

  // The runtime folder is also folder, so the icon is expected at folder/corvanta/icon.svg rather
  // than in the cache.
  const auto machine = desktop_machine(folder, bus.address(), folder.path.string());
  const auto delivery =
      testing::deliver_with(machine, "dbus://?urgency=critical&x=-5&y=3", {.title = "Backup done", .body = "3 files <a&b>"});
  ASSERT_EQ(delivery.summary(), "ok");
  const auto calls = daemon.calls();
  ASSERT_EQ(calls.size(), 1U);
  const NotifyArguments& call = calls[0];
  EXPECT_EQ(call.app_name, "Corvanta");
  EXPECT_EQ(call.replaces_id, 0U);
  const std::filesystem::path icon = folder.path / "corvanta" / "icon.svg";
  EXPECT_EQ(call.icon, "file://" + icon.string()) << "the icon is a file URI";
  EXPECT_TRUE(testing::file_text(icon).starts_with("<")) << "the bundled SVG logo was written";
  EXPECT_EQ(call.summary, "Backup done");
  EXPECT_EQ(call.body, "3 files &lt;a&amp;b&gt;") << "servers read the body as markup";
  EXPECT_TRUE(call.actions.empty());
  EXPECT_EQ(call.hints, (std::map<std::string, std::pair<char, std::int64_t>>{
                            {"urgency", {'y', 2}}, {"x", {'i', -5}}, {"y", {'i', 3}}}));
  // The 13000 ms expiry is chosen by the service, since the URL sets none.
  EXPECT_EQ(call.expire, 13000);

  // Only the runtime folder: the bus is its "bus" socket. An empty title shows the body as summary.
  const auto by_folder = desktop_machine(folder, std::nullopt, folder.path.string() + "/");
  // A trailing slash on the runtime folder still leads to its bus socket. image=no sends an empty
  // icon, and the hints then hold only urgency at its default of 1.
  ASSERT_EQ(testing::deliver_with(by_folder, "kde://?image=no", {.title = "", .body = "only body"}).summary(), "ok");
  const NotifyArguments second = daemon.calls().at(1);
  EXPECT_EQ(second.icon, "");
  EXPECT_EQ(second.summary, "only body");
  EXPECT_EQ(second.body, "");
  EXPECT_EQ(second.hints, (std::map<std::string, std::pair<char, std::int64_t>>{{"urgency", {'y', 1}}}));
}

// An abstract socket has no file, so no runtime folder is given, and the icon is expected under
// XDG_CACHE_HOME instead.
TEST(DBus, AbstractAddressesAndTheBusAnswers) {
  testing::TempFolder folder;
  BusDaemon bus(folder.path, "unix:abstract=" + folder.path.string() + "-bus");
  ASSERT_TRUE(bus.address().starts_with("unix:abstract=")) << bus.address();
  const auto machine = desktop_machine(folder, bus.address(), std::nullopt);
  const NotifyMessage message{.title = "T", .body = "B"};

  // With nobody owning the notification name, the bus's own ServiceUnknown error is reported as a
  // service error.
  const auto unknown = testing::deliver_with(machine, "dbus://", message);
  EXPECT_TRUE(unknown.summary().starts_with(
      "dbus:// (DBus Notification): service error: D-Bus Notify failed: org.freedesktop.DBus.Error.ServiceUnknown: "))
      << unknown.summary();

  FakeNotificationDaemon refusing(bus.address(), true);
  ASSERT_TRUE(refusing.ready());
  EXPECT_TRUE(std::filesystem::exists(folder.path / "cache" / "corvanta" / "icon.svg")) << "without a runtime folder";
  // retry=2 would allow further attempts, yet the daemon must record only one call.
  EXPECT_EQ(testing::deliver_with(machine, "dbus://?retry=2", message).summary(),
            "dbus:// (DBus Notification): service error: D-Bus Notify failed: org.example.Failed: no way");
  EXPECT_EQ(refusing.calls().size(), 1U) << "service errors are not retried";
}

// With a FakeMachine, delivery is refused when neither bus variable is set. With only
// XDG_RUNTIME_DIR set, the x value outside the int32 range is refused at delivery. file_ops stays
// empty in both cases, so neither writes the icon.
TEST(DBus, NoBusNoFiles) {
  auto machine = std::make_shared<testing::FakeMachine>();
  EXPECT_EQ(testing::deliver_with(machine, "dbus://", {.title = "T", .body = "B"}).summary(),
            "dbus:// (DBus Notification): unsupported: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS and "
            "XDG_RUNTIME_DIR are unset)");
  machine->env->variables["XDG_RUNTIME_DIR"] = "/run/user/1";
  EXPECT_EQ(testing::deliver_with(machine, "dbus://?x=3000000000&y=1", {.title = "T", .body = "B"}).summary(),
            "dbus:// (DBus Notification): service error: the x,y coordinates specified are out of range");
  EXPECT_TRUE(machine->file_ops.empty());
}

}  // namespace
}  // namespace corvanta
