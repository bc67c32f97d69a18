// The metered-network fact against a real D-Bus daemon, with this test standing in for
// NetworkManager on it.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/system_bus.hpp"
#include "support/temporary_folder.hpp"
#include "sys/linux_platform.hpp"

namespace quarrytide {
namespace {

// sd-bus property getter: userdata is the FakeNetworkManager's metered atomic, registered with the
// vtable below, and its current value is appended as a uint32, so each read sees the latest value
// stored.
int get_metered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
  return sd_bus_message_append(reply, "u", static_cast<std::atomic<std::uint32_t>*>(userdata)->load());
}

// One read-only property, Metered of type u, exported on the NetworkManager interface.
const sd_bus_vtable network_manager_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Metered", "u", get_metered, 0, 0),
    SD_BUS_VTABLE_END,
};

// Answers NetworkManager's `Metered` property with whatever `metered` holds, on its own thread.
class FakeNetworkManager {
 public:
  // Connects as a client to the given bus, exports the object at NetworkManager's path and takes
  // its well-known name; ready_ is true only when all three succeed, and evaluation stops at the
  // first failure.
  explicit FakeNetworkManager(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ready_ = sd_bus_start(bus_) >= 0 &&
             sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/NetworkManager",
                                      "org.freedesktop.NetworkManager", network_manager_vtable, &metered) >= 0 &&
             sd_bus_request_name(bus_, "org.freedesktop.NetworkManager", 0) >= 0;
    // Serves requests until stop_ is set: keeps processing while there is work, else waits up to
    // 50 ms, so a stop from the destructor is seen within that time.
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  FakeNetworkManager(const FakeNetworkManager&) = delete;
  FakeNetworkManager& operator=(const FakeNetworkManager&) = delete;
  // The thread is joined before the bus is closed, so the loop never uses a freed bus.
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
  // Before the fake takes the name nobody answers on the bus, and that reads as not metered.
  EXPECT_FALSE(platform.on_metered_network()) << "a bus without NetworkManager";

  FakeNetworkManager network_manager(daemon.address());
  ASSERT_TRUE(network_manager.ready());
  // The labels follow NetworkManager's metered values: 1 (yes) and 3 (guess yes) count as metered,
  // while 0, 2 and 4 do not.
  const struct {
    const char* label;
    std::uint32_t value;
    bool metered;
  } cases[] = {{"unknown", 0, false}, {"yes", 1, true}, {"no", 2, false}, {"guess yes", 3, true}, {"guess no", 4, false}};
  for (const auto& c : cases) {
    // The platform is not rebuilt between cases, so each call below must ask the bus afresh to see
    // the new value.
    network_manager.metered = c.value;
    EXPECT_EQ(platform.on_metered_network(), c.metered) << c.label;
  }
}

}  // namespace
}  // namespace quarrytide
