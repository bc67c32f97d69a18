// The delivery slots: a counting semaphore whose waiters are served strictly in arrival order,
// bounding the delivery lanes that run at once across every send of the process. Any thread may
// acquire; a slot may be released by another thread than the one that took it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace corvanta {

class DeliverySlots {
 public:
  explicit DeliverySlots(std::uint64_t count) : free_(count) {}

  // Takes a slot, waiting behind every earlier waiter.
  void acquire();
  // Takes a slot only if one is free and nobody waits for it.
  [[nodiscard]] bool try_acquire();
  void release();
  // Threads waiting for a slot.
  [[nodiscard]] std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> waiters_;  // tickets, first come first
  std::uint64_t free_;
  std::uint64_t next_ticket_ = 0;
};

}  // namespace corvanta
