// The metered-network fact against a real D-Bus daemon, with this test standing in for
// NetworkManager on it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temporary_folder.hpp"
#include "sys/linux_platform.hpp"

extern char** environ;

namespace quarrytide {
namespace {

// A private bus daemon, ended with the object.
class BusDaemon {
 public:
  explicit BusDaemon(const std::filesystem::path& folder) {
    int pipe_ends[2];
    EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 3);
    const std::string listen = "--address=unix:path=" + (folder / "bus").string();
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), "--print-address=3",
                          nullptr};
    const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) pid_ = -1;
    // The daemon prints its address once it listens; reading it is the wait for readiness.
    char buffer[512];
    ssize_t count = 0;
    while (pid_ > 0 && (count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
      address_.append(buffer, static_cast<std::size_t>(count));
      if (address_.ends_with('\n')) break;
    }
    ::close(pipe_ends[0]);
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
  }
  BusDaemon(const BusDaemon&) = delete;
  BusDaemon& operator=(const BusDaemon&) = delete;
  ~BusDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

int get_metered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
  return sd_bus_message_append(reply, "u", static_cast<std::atomic<std::uint32_t>*>(userdata)->load());
}

const sd_bus_vtable network_manager_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Metered", "u", get_metered, 0, 0),
    SD_BUS_VTABLE_END,
};

// Answers NetworkManager's `Metered` property with whatever `metered` holds, on its own thread.
class FakeNetworkManager {
 public:
  explicit FakeNetworkManager(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ready_ = sd_bus_start(bus_) >= 0 &&
             sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/NetworkManager",
                                      "org.freedesktop.NetworkManager", network_manager_vtable, &metered) >= 0 &&
             sd_bus_request_name(bus_, "org.freedesktop.NetworkManager", 0) >= 0;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  FakeNetworkManager(const FakeNetworkManager&) = delete;
  FakeNetworkManager& operator=(const FakeNetworkManager&) = delete;
  ~FakeNetworkManager() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }

  bool ready() const { return ready_; }
  std::atomic<std::uint32_t> metered{0};

 private:
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(MeteredNetwork, FollowsNetworkManagersMeteredProperty) {
  TemporaryFolder folder;
  BusDaemon daemon(folder.path());
  ASSERT_FALSE(daemon.address().empty()) << "dbus-daemon did not start";
  const sys::LinuxPlatform platform({.system_bus_address = daemon.address()});
  EXPECT_FALSE(platform.on_metered_network()) << "a bus without NetworkManager";

  FakeNetworkManager network_manager(daemon.address());
  ASSERT_TRUE(network_manager.ready());
  const struct {
    const char* label;
    std::uint32_t value;
    bool metered;
  } cases[] = {{"unknown", 0, false}, {"yes", 1, true}, {"no", 2, false}, {"guess yes", 3, true}, {"guess no", 4, false}};
  for (const auto& c : cases) {
    network_manager.metered = c.value;
    EXPECT_EQ(platform.on_metered_network(), c.metered) << c.label;
  }
}

}  // namespace
}  // namespace quarrytide
