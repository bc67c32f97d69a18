/*
 * `bump` increments under the mutex, then notifies every waiter. A waiter passes the count it last
 * saw, so a bump between reading `changes()` and waiting ends the wait at once instead of being
 * missed.
 */
#include "base/process_signal.hpp"

namespace quarrytide {

ProcessSignal& ProcessSignal::instance() {
  // Never destroyed: threads may still wait on it while the process exits.
  static ProcessSignal* signal = new ProcessSignal();
  return *signal;
}

void ProcessSignal::bump() {
  {
    std::lock_guard lock(mutex_);
    ++changes_;
  }
  wake_.notify_all();
}

std::uint64_t ProcessSignal::wait_for_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                                             std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Returns on a change, a stop request or the deadline; the caller tells them apart by comparing
  // the result with `seen`.
  wake_.wait_until(lock, stop, deadline, [&] { return changes_ != seen; });
  return changes_;
}

std::uint64_t ProcessSignal::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace quarrytide
