/*
 * Implements the re-entrant state lock as one static instance: a mutex taken on the first entry,
 * and an owner id with a depth count for the same thread's nested entries.
 */
#include "state/state_lock.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quarrytide {

StateLock& StateLock::instance() {
  static StateLock lock;
  return lock;
}

void StateLock::lock() {
  const auto self = std::this_thread::get_id();
  // A relaxed load is enough here, because only this thread can have stored its own id.
  if (owner_.load(std::memory_order_relaxed) == self) {
    if (count_ == std::numeric_limits<std::uint64_t>::max()) {
      std::fprintf(stderr, "the state lock was taken too many times\n");
      std::abort();
    }
    ++count_;
    return;
  }
  inner_.lock();
  owner_.store(self, std::memory_order_relaxed);
  count_ = 1;
}

void StateLock::unlock() {
  if (--count_ == 0) {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    inner_.unlock();
  }
}

}  // namespace quarrytide
