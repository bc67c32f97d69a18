/*
 * Tests wait_for_descriptors on notification descriptors. Each wait sets the ready flag of every
 * entry afresh, and an entry with fd -1 never becomes ready.
 */
#include "sys/descriptor_wait.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "sys/notification.hpp"

namespace quarrytide::sys {
namespace {

using std::chrono::milliseconds;

TEST(WaitForDescriptors, MarksOnlyTheReadyOnesAndEndsAtTheTimeout) {
  auto first = Notification::create();
  auto second = Notification::create();
  ASSERT_TRUE(first && second);
  WatchedDescriptor watched[3] = {{.fd = first->fd()}, {.fd = second->fd()}, {.fd = -1}};

  // A zero timeout returns at once, and it counts as success even when nothing is ready.
  ASSERT_TRUE(wait_for_descriptors(watched, milliseconds(0)));
  EXPECT_FALSE(watched[0].ready || watched[1].ready || watched[2].ready);

  second->notify();
  // A nullopt timeout waits with no limit; it returns here because second was notified.
  ASSERT_TRUE(wait_for_descriptors(watched, std::nullopt));
  EXPECT_FALSE(watched[0].ready);
  EXPECT_TRUE(watched[1].ready);
  EXPECT_FALSE(watched[2].ready);

  // A wait marks afresh: what was taken is no longer ready.
  ASSERT_TRUE(second->try_take());
  first->notify();
  // first is already notified, so this wait returns whatever a negative timeout means.
  ASSERT_TRUE(wait_for_descriptors(watched, milliseconds(-5)));
  EXPECT_TRUE(watched[0].ready);
  EXPECT_FALSE(watched[1].ready);
}

}  // namespace
}  // namespace quarrytide::sys
