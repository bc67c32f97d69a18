// A clock that tests move by hand. Waits return at once, keeping how long each asked for:
// nothing here depends on real time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.hpp"

namespace quarrytide {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(Timestamp now) : now_(now) {}

  Timestamp clock_now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void elapsed_since_instant(std::chrono::nanoseconds duration, std::stop_token,
                             const std::function<bool()>&) const override {
    std::lock_guard lock(mutex_);
    waits_.push_back(duration);
  }

  void set(Timestamp now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }
  void advance(std::chrono::nanoseconds span) {
    std::lock_guard lock(mutex_);
    now_ = now_ + span;
  }
  std::vector<std::chrono::nanoseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  Timestamp now_;
  mutable std::vector<std::chrono::nanoseconds> waits_;
};

}  // namespace quarrytide
