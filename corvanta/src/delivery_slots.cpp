/*
 * Free slots are counted in free_, and a ticket queue keeps acquire first-come-first-served: a
 * free slot is taken at once only when nobody is waiting.
 */
#include "delivery_slots.hpp"

namespace corvanta {

void DeliverySlots::acquire() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty() && free_ > 0) {
    --free_;
    return;
  }
  const std::uint64_t ticket = next_ticket_++;
  waiters_.push_back(ticket);
  // A waiter proceeds only when it is at the front and a slot is free. release wakes all waiters
  // because only the front one may take the slot.
  changed_.wait(lock, [&] { return free_ > 0 && waiters_.front() == ticket; });
  waiters_.pop_front();
  --free_;
  if (!waiters_.empty() && free_ > 0) changed_.notify_all();
}

bool DeliverySlots::try_acquire() {
  const std::lock_guard lock(mutex_);
  if (!waiters_.empty() || free_ == 0) return false;
  --free_;
  return true;
}

void DeliverySlots::release() {
  const std::lock_guard lock(mutex_);
  ++free_;
  if (!waiters_.empty()) changed_.notify_all();
}

std::size_t DeliverySlots::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace corvanta
