// The process-wide re-entrant lock around every state transaction. One per process, shared by
// every `StateStore` (the normal one and a dry-run one); a thread that holds it may take it again,
// so a state operation may call another. It is never poisoned: every path out of a state
// operation releases what it took. Between processes the store itself orders transactions.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quarrytide {

class StateLock {
 public:
  static StateLock& instance();

  void lock();
  void unlock();
  // Whether the calling thread holds the lock.
  bool is_held_here() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  StateLock() = default;

  std::mutex inner_;
  std::atomic<std::thread::id> owner_{};
  std::uint64_t count_ = 0;  // read and written only by the owner
};

// Holds the state lock for its lifetime.
class StateLockGuard {
 public:
  StateLockGuard() { StateLock::instance().lock(); }
  ~StateLockGuard() { StateLock::instance().unlock(); }
  StateLockGuard(const StateLockGuard&) = delete;
  StateLockGuard& operator=(const StateLockGuard&) = delete;
};

}  // namespace quarrytide
