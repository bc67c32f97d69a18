// A clock that tests move by hand. Waits return at once: nothing here depends on real time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "base/clock.hpp"

namespace quarrytide {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(Timestamp now) : now_(now) {}

  Timestamp clock_now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void elapsed_since_instant(std::chrono::nanoseconds, const std::function<bool()>&) const override {}

  void set(Timestamp now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }
  void advance(std::chrono::nanoseconds span) {
    std::lock_guard lock(mutex_);
    now_ = now_ + span;
  }

 private:
  mutable std::mutex mutex_;
  Timestamp now_;
};

}  // namespace quarrytide
