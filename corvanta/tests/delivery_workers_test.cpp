/*
 * Checks the DeliveryWorkers pool used through per-batch Group objects. hand_over gives a lane to
 * an idle worker, starting new ones only up to the pool size, and returns false when none is free,
 * so the caller runs the lane itself; wait blocks until the lanes handed over are done.
 * CountedThreads counts thread starts and ends, which shows that workers are kept between groups
 * and joined when the pool is destroyed. A lane running on a worker can open a nested group of its
 * own.
 */
#include "delivery_workers.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <optional>
#include <vector>

#include "support/counted_threads.hpp"

namespace corvanta {
namespace {

using testing::CountedThreads;

TEST(DeliveryWorkers, MoreLanesThanWorkersAllRunOnceTheRestOnTheCaller) {
  CountedThreads starts;
  std::optional<DeliveryWorkers> workers(std::in_place, 2, starts.starter());
  constexpr int lane_count = 40;
  std::vector<std::atomic<int>> runs(lane_count);
  std::latch hold(1);
  int refused = 0;
  {
    DeliveryWorkers::Group group(&*workers);
    for (int i = 0; i < lane_count; ++i) {
      auto lane = [&, i] {
        ++runs[static_cast<std::size_t>(i)];
        if (i < 2) hold.wait();  // both workers stay busy while the others are handed over
      };
      // With both workers held on the latch, lanes 2 to 39 are refused and run inline, which makes
      // the refusal count exactly 38.
      if (!group.hand_over(lane)) {
        ++refused;
        lane();
      }
    }
    // The latch is released only after every lane was offered; the two held lanes cannot finish
    // before it, so wait would block forever without it.
    hold.count_down();
    group.wait();
  }
  for (int i = 0; i < lane_count; ++i) EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << i;
  EXPECT_EQ(refused, lane_count - 2);
  EXPECT_EQ(workers->kept(), 2U);

  // A second group finds both workers waiting and starts none.
  std::atomic<int> second{0};
  {
    DeliveryWorkers::Group group(&*workers);
    for (int i = 0; i < 2; ++i) {
      // A refused lane runs inline, so every lane counts once whether a worker takes it or not.
      if (!group.hand_over([&] { ++second; })) ++second;
    }
  }
  EXPECT_EQ(second.load(), 2);
  // Still two starts in total: the second group reused the kept workers.
  EXPECT_EQ(starts.started.load(), 2);

  workers.reset();
  EXPECT_EQ(starts.ended.load(), 2) << "destroying the pool joins its workers";
}

TEST(DeliveryWorkers, ALaneHandsOverItsOwnLanesWithoutWaitingForAWorker) {
  CountedThreads starts;
  DeliveryWorkers workers(1, starts.starter());
  std::atomic<int> inner{0};
  DeliveryWorkers::Group outer(&workers);
  ASSERT_TRUE(outer.hand_over([&] {
    // The only worker runs this lane, so the nested ones are left to it.
    DeliveryWorkers::Group nested(&workers);
    for (int i = 0; i < 3; ++i) {
      // Either path increments inner, so it reaches 3 however many lanes the busy pool accepts.
      if (!nested.hand_over([&] { ++inner; })) ++inner;
    }
  }));
  outer.wait();
  EXPECT_EQ(inner.load(), 3);
  // The nested group started no second worker.
  EXPECT_EQ(workers.kept(), 1U);
}

}  // namespace
}  // namespace corvanta
