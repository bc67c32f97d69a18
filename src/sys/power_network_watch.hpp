// Watches for changes of the power source and of network connectivity: UPower's `OnBattery` and
// NetworkManager's `Metered` and `Connectivity`, through their `PropertiesChanged` signals on the
// system bus. While either service is missing from the bus (or there is no bus), its changes
// cannot be seen, so the watch reports a change once every period instead and the caller reads
// the facts again; a bus that broke off is connected again at the next period. `on_change` runs
// on the watch's own thread, which ends and is joined when the object goes.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "sys/bus_connection.hpp"
#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

struct PowerNetworkWatchOptions {
  std::chrono::milliseconds period = std::chrono::minutes(1);
};

class PowerNetworkWatch {
 public:
  // Starts the watch; fails only when its thread or its stop descriptor cannot be made.
  [[nodiscard]] static std::expected<std::unique_ptr<PowerNetworkWatch>, std::error_code> start(
      std::function<void()> on_change, PowerNetworkWatchOptions options = {});

  ~PowerNetworkWatch();
  PowerNetworkWatch(const PowerNetworkWatch&) = delete;
  PowerNetworkWatch& operator=(const PowerNetworkWatch&) = delete;

 private:
  PowerNetworkWatch(std::function<void()> on_change, PowerNetworkWatchOptions options, UniqueFd stop)
      : on_change_(std::move(on_change)), options_(options), stop_(std::move(stop)) {}
  // Connects to the system bus and subscribes to both services' signals; null without a bus.
  BusConnection connect();
  void run(BusConnection bus);

  std::function<void()> on_change_;
  PowerNetworkWatchOptions options_;
  UniqueFd stop_;  // an eventfd: readable once the watch must end
  std::thread thread_;
};

}  // namespace quarrytide::sys
