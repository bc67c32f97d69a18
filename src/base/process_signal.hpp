// The process-wide interrupted flag with its change counter. Ctrl-C and the server's stop raise
// it; power-source, network and state-file changes only bump the counter. Threads that sleep wait
// on its condition variable with a deadline and re-check their own condition when woken, so a
// raise or bump wakes them at once. Safe from any thread; the record lives until exit.
#pragma once

#include <atomic>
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

  // Whether the process was interrupted. Read without the lock; never cleared once set.
  bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

  // Sets the flag (before taking the lock, so a woken waiter always sees it), then bumps.
  void raise();

  // Adds one to the change counter under the lock and wakes every waiter.
  void bump();

  std::uint64_t changes() const;

  // Waits until the counter differs from `seen`, the process is interrupted, `stop` is raised or
  // `deadline` passes. Returns the counter.
  std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                                std::stop_token stop = {});

  // Waits under the lock until `condition` holds or `deadline` passes (monotonic clock). The
  // condition is tested under the signal's lock, so it must not take that lock itself. Returns
  // the condition's last answer.
  template <typename Condition>
  bool wait_until(std::chrono::steady_clock::time_point deadline, Condition condition) {
    std::unique_lock lock(mutex_);
    return wake_.wait_until(lock, deadline, condition);
  }

 private:
  ProcessSignal() = default;

  std::atomic<bool> interrupted_{false};
  mutable std::mutex mutex_;
  std::uint64_t changes_ = 0;
  std::condition_variable_any wake_;
};

}  // namespace quarrytide
