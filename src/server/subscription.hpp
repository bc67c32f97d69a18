// `Subscription`: the handle of one listener of the server's signals; the listener is removed when
// the handle ends or is reset, and is not called after that returns (a call already running ends
// first). `Listeners`: a signal's list of listeners, called on the notifying thread. A listener
// must only post or notify, never block; it may reset its own subscription.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace quarrytide {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  // Removes the listener; nothing when there is none.
  void reset();
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

class Listeners {
 public:
  Listeners() = default;
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Adds the listener; safe from any thread, also from inside a listener.
  [[nodiscard]] Subscription add(std::function<void()> listener);
  // Calls every listener present when the call begins, on this thread.
  void call_all() const;

 private:
  struct Entry {
    std::recursive_mutex mutex;  // held while the listener runs; its removal waits for it
    std::function<void()> listener;
    bool removed = false;
  };
  struct State {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Entry>> entries;
    std::uint64_t next = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quarrytide
