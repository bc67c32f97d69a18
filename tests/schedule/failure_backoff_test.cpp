// Whether a step's last failure counts now: a first failure of a scheduled run waits out its
// back-off, and a run of the collection that is active holds it back.
#include "schedule/failure_backoff.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

TEST(FailureBackoff, AFirstScheduledFailureCountsAfterItsBackoff) {
  const Timestamp attempt{1'700'000'000, 0};
  LastStep last{.last_attempt = attempt, .failures = 1, .by = RunStep{"home", 1, 0, true}};
  EXPECT_FALSE(failure_counts_now(attempt + std::chrono::seconds(299), {}, last));
  EXPECT_EQ(grace_retry_time(last), attempt + std::chrono::seconds(300));
  EXPECT_TRUE(failure_counts_now(attempt + std::chrono::seconds(300), {}, last));
  const std::vector<ActiveRun> active(1);
  EXPECT_FALSE(failure_counts_now(attempt + std::chrono::seconds(400), active, last));
  last.by->scheduled = false;
  EXPECT_TRUE(failure_counts_now(attempt, {}, last));
}

}  // namespace
}  // namespace quarrytide
