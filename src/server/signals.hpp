// The server's signals between its threads. `WakeSignal`: notify-one with one stored permit (a
// notification that finds nobody waiting is kept for the next look; several count as one).
// `ShutdownSignal`: a flag set once when the server stops. `ChangeSignal`: the change counters that
// open pages compare their state with; a copy is the same signal. Every listener runs on the
// notifying thread and must only post or notify.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "server/subscription.hpp"

namespace quarrytide {

class WakeSignal {
 public:
  // Stores the permit and calls the listeners.
  void notify();
  // Whether a permit was stored; takes it.
  bool take();
  // The listener is called on every notification, and at once when a permit is stored now.
  [[nodiscard]] Subscription on_notify(std::function<void()> listener);

 private:
  std::mutex mutex_;
  bool permit_ = false;
  Listeners listeners_;
};

class ShutdownSignal {
 public:
  // Sets the flag; the listeners are called the first time only.
  void set();
  bool is_set() const;
  // The listener is called when the flag is set, at once when it is set already.
  [[nodiscard]] Subscription on_set(std::function<void()> listener);

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
  Listeners listeners_;
};

// What the change signal holds. Every mark raises `counter` by one; `all_changed_at` is its
// value at the last change of everything, each collection's entry its value at that collection's
// last change. Pages compare them with the counter they were rendered at.
struct ChangeSignalValue {
  std::uint64_t counter = 0;
  std::uint64_t all_changed_at = 0;
  std::map<std::string, std::uint64_t, std::less<>> per_collection;
  friend bool operator==(const ChangeSignalValue&, const ChangeSignalValue&) = default;
};

class ChangeSignal {
 public:
  ChangeSignal();

  void mark_all_changed() const;
  void mark_collection_changed(std::string_view collection) const;
  ChangeSignalValue current() const;
  // The listener is called after every mark.
  [[nodiscard]] Subscription on_change(std::function<void()> listener) const;

 private:
  struct State {
    std::mutex mutex;
    ChangeSignalValue value;
    Listeners listeners;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quarrytide
