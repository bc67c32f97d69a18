/*
 * Runs a thread that polls a stop eventfd and the system bus, dispatching UPower and
 * NetworkManager PropertiesChanged signals to `on_properties_changed`. That handler calls
 * `on_change_` when a watched property is named. Both subscriptions are made in `start` on a
 * connection that is then moved into the thread, which owns it from then on. Once per period the
 * thread reconnects a lost bus and calls `on_change_` when there is no bus or either service has
 * no owner. The destructor signals the eventfd and joins, so no callback runs once it returns.
 */
#include "sys/power_network_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "sys/bus_connection.hpp"

namespace quarrytide::sys {

namespace {

using Clock = std::chrono::steady_clock;

struct Watched {
  const char* service;
  const char* path;
  std::array<std::string_view, 2> properties;  // the changes that matter, an empty entry unused
};

constexpr Watched upower{"org.freedesktop.UPower", "/org/freedesktop/UPower", {"OnBattery", ""}};
constexpr Watched network_manager{"org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                                  {"Metered", "Connectivity"}};

bool names_property(const Watched& watched, std::string_view name) {
  // The empty check keeps an empty name from matching the unused empty slot.
  return !name.empty() && std::ranges::find(watched.properties, name) != watched.properties.end();
}

// PropertiesChanged (interface, changed properties a{sv}, invalidated properties as): a change
// of a watched property in either list calls the callback that `userdata` points to.
int on_properties_changed(sd_bus_message* message, void* userdata, sd_bus_error*) {
  const char* path = sd_bus_message_get_path(message);
  // Both subscriptions share this handler, so the object path tells them apart; any path other
  // than UPower's is taken as NetworkManager.
  const Watched& watched = path != nullptr && std::string_view(path) == upower.path ? upower : network_manager;
  const char* interface = nullptr;
  if (sd_bus_message_read(message, "s", &interface) < 0) return 0;
  bool matters = false;
  if (sd_bus_message_enter_container(message, 'a', "{sv}") > 0) {
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
      const char* name = nullptr;
      // Any read failure abandons the message without calling back.
      if (sd_bus_message_read(message, "s", &name) < 0 || sd_bus_message_skip(message, "v") < 0) return 0;
      matters = matters || names_property(watched, name);
      if (sd_bus_message_exit_container(message) < 0) return 0;
    }
    if (sd_bus_message_exit_container(message) < 0) return 0;
  }
  if (sd_bus_message_enter_container(message, 'a', "s") > 0) {
    const char* name = nullptr;
    while (sd_bus_message_read(message, "s", &name) > 0) matters = matters || names_property(watched, name);
  }
  // `userdata` is the watch's own `on_change_`, registered in `subscribe`.
  if (matters) (*static_cast<const std::function<void()>*>(userdata))();
  return 0;
}

// The slot argument is null, so the match lives as long as the bus connection, and `on_change`
// must outlive that connection; here it is the watch's own member.
bool subscribe(sd_bus* bus, const Watched& watched, const std::function<void()>& on_change) {
  // The bus checks the sender, so that another client cannot forge the service's signals.
  return sd_bus_match_signal(bus, nullptr, watched.service, watched.path, "org.freedesktop.DBus.Properties",
                             "PropertiesChanged", on_properties_changed,
                             const_cast<std::function<void()>*>(&on_change)) >= 0;
}

bool has_owner(sd_bus* bus, const char* name) {
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is C only
  sd_bus_message* reply = nullptr;
  // A failed call or an unreadable reply counts as no owner, which makes the period report a
  // change.
  int owned = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         &error, &reply, "s", name) >= 0) {
    if (sd_bus_message_read(reply, "b", &owned) < 0) owned = 0;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return owned != 0;
}

// How long poll may wait: until the next period, or sooner when the bus has a time-out pending.
int poll_timeout(Clock::time_point next_period, sd_bus* bus) {
  // Rounding up keeps poll from waking just before the period is due.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_period - Clock::now());
  std::uint64_t bus_deadline = UINT64_MAX;
  if (bus != nullptr && sd_bus_get_timeout(bus, &bus_deadline) >= 0 && bus_deadline != UINT64_MAX) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    // sd_bus gives an absolute CLOCK_MONOTONIC deadline in microseconds, and it is turned into
    // milliseconds left, rounded up. Example: a deadline 1500 µs ahead gives 2 ms, and a passed
    // deadline gives 0.
    const auto bus_wait = std::chrono::milliseconds(bus_deadline > now_us ? (bus_deadline - now_us + 999) / 1000 : 0);
    wait = std::min(wait, bus_wait);
  }
  // The clamp keeps a passed period from becoming a negative timeout, which poll would treat as
  // waiting forever, and caps one wait at a minute.
  return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000));
}

}  // namespace

std::expected<std::unique_ptr<PowerNetworkWatch>, std::error_code> PowerNetworkWatch::start(
    std::function<void()> on_change, PowerNetworkWatchOptions options) {
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.valid()) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::unique_ptr<PowerNetworkWatch> watch(new PowerNetworkWatch(std::move(on_change), options, std::move(stop)));
  // Subscribed before the start returns, so that no change after it is missed.
  BusConnection bus = watch->connect();
  try {
    // The thread keeps a raw pointer. The unique_ptr holds the object at a fixed address, and the
    // destructor joins before the object goes.
    watch->thread_ = std::thread([raw = watch.get(), bus = std::move(bus)]() mutable { raw->run(std::move(bus)); });
  } catch (const std::system_error& error) {
    // `watch` is destroyed on this path, and with `thread_` not joinable its destructor only
    // writes the eventfd.
    return std::unexpected(error.code());
  }
  return watch;
}

PowerNetworkWatch::~PowerNetworkWatch() {
  const std::uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void PowerNetworkWatch::run(BusConnection bus) {
  auto next_period = Clock::now() + options_.period;
  for (;;) {
    // Without a bus, slot 1 keeps fd -1, which poll ignores.
    std::array<pollfd, 2> watched{{{stop_.get(), POLLIN, 0}, {-1, 0, 0}}};
    const int events = bus ? sd_bus_get_events(bus.get()) : -1;
    if (bus && events < 0) bus.reset();  // the connection broke off
    if (bus) watched[1] = {sd_bus_get_fd(bus.get()), static_cast<short>(events), 0};
    const int ready = ::poll(watched.data(), watched.size(), poll_timeout(next_period, bus.get()));
    if (ready < 0 && errno != EINTR) return;
    // Any event on the stop eventfd ends the thread, before bus messages are processed.
    if (watched[0].revents != 0) return;
    if (bus) {
      int processed = 0;
      // Processing repeats until sd_bus_process reports no more work, so every queued signal is
      // dispatched.
      while ((processed = sd_bus_process(bus.get(), nullptr)) > 0) {
      }
      if (processed < 0) bus.reset();
    }
    // Wake-ups before the period only serve the bus.
    if (Clock::now() < next_period) continue;
    next_period = Clock::now() + options_.period;
    if (!bus) bus = connect();
    // Reconnection happens only here, at most once per period. Without a bus, or with either
    // service missing, no signal can arrive, so a change is reported every period instead.
    if (!bus || !has_owner(bus.get(), upower.service) || !has_owner(bus.get(), network_manager.service)) on_change_();
  }
}

BusConnection PowerNetworkWatch::connect() {
  BusConnection bus = open_system_bus();
  // A connection whose subscription failed is dropped and null is returned, so the next period
  // tries again.
  if (bus && (!subscribe(bus.get(), upower, on_change_) || !subscribe(bus.get(), network_manager, on_change_))) return nullptr;
  return bus;
}

}  // namespace quarrytide::sys
