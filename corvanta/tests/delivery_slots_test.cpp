/*
 * Checks that a DeliverySlots with one slot hands it to blocked acquirers in the order they began
 * waiting: the main thread holds the slot while three threads queue one after another, each passes
 * the slot on with release, and the waiting count ends at zero.
 */
#include "delivery_slots.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace corvanta {
namespace {

TEST(DeliverySlots, AreGrantedInArrivalOrder) {
  DeliverySlots slots(1);
  slots.acquire();
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      slots.acquire();
      {
        const std::lock_guard lock(mutex);
        order.push_back(i);
      }
      slots.release();
    });
    // Each waiter holds its ticket before the next one starts.
    while (slots.waiting() < static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  // The slot is released only after all three are queued, which fixes the order they are served
  // in.
  slots.release();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(slots.waiting(), 0U);
}

}  // namespace
}  // namespace corvanta
