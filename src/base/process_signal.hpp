// The process-wide change counter that sleeping threads wait on. Power-source, network, state-file
// and run changes bump it; threads that sleep wait on its condition variable with a deadline and
// their stop token, and re-check their own condition when woken, so a bump or a requested stop
// wakes them at once. The process's stop itself is the services' (`state/services.hpp`), not
// kept here. Safe from any thread; the record lives until exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace quarrytide {

class ProcessSignal {
 public:
  // The one record of the process.
  static ProcessSignal& instance();

  // Adds one to the change counter under the lock and wakes every waiter.
  void bump();

  std::uint64_t changes() const;

  // Waits until the counter differs from `seen`, `stop` is requested or `deadline` passes.
  // Returns the counter.
  std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                                std::stop_token stop = {});

  // Waits under the lock until `condition` holds, `stop` is requested or `deadline` passes
  // (monotonic clock). The condition is tested under the signal's lock, so it must not take that
  // lock itself. Returns the condition's last answer.
  template <typename Condition>
  bool wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop, Condition condition) {
    std::unique_lock lock(mutex_);
    return wake_.wait_until(lock, stop, deadline, condition);
  }

 private:
  ProcessSignal() = default;

  mutable std::mutex mutex_;
  std::uint64_t changes_ = 0;
  std::condition_variable_any wake_;
};

}  // namespace quarrytide
