/*
 * Checks the step lists plan_steps builds for requests on the fixture's home collection, the
 * errors it refuses with, and the order that implicit_predecessor imposes. Each PlannedStep pairs
 * a step kind with the indices of earlier steps in the same list that it needs. A backup snapshots
 * first, then gives each target a copy and, where a keep rule exists, a forget that needs that
 * copy, and the primary's forget needs every copy. plan_run is checked for filling in a check
 * entry that was given no reading.
 */
#include "engine/run_plan.hpp"

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"

namespace quarrytide {
namespace {

using RunPlan = EngineFixture;

// Needs are positions in the same vector: Forget a needs 1, the Copy a just before it, and Forget
// b needs 3, the Copy b. Target x gets a copy at 5 but no forget of its own.
TEST_F(RunPlan, BackupCopiesAndForgetsWithNeedsOnTheCopies) {
  auto plan = plan_steps(request::Backup{}, home());
  ASSERT_TRUE(plan) << to_long_text(plan.error());
  const std::vector<PlannedStep> expected{
      {step_kind::Snapshot{"home"}, {}}, {step_kind::Copy{"a"}, {}},   {step_kind::Forget{"a"}, {1}},
      {step_kind::Copy{"b"}, {}},        {step_kind::Forget{"b"}, {3}}, {step_kind::Copy{"x"}, {}},
      {step_kind::Forget{"home"}, {1, 3, 5}}};  // the missing target's copy counts too
  EXPECT_EQ(*plan, expected);
  // In a backup any later step, here 4, has the snapshot at index 0 as its implicit predecessor,
  // while a prune has none.
  EXPECT_EQ(implicit_predecessor(request::Backup{}, 4), 0u);
  EXPECT_EQ(implicit_predecessor(request::Prune{}, 1), std::nullopt);
}

// Dropping a's keep rule removes Forget a, so every later index moves down by one: Copy b becomes
// 2, Forget b needs {2}, Copy x becomes 4, and the last forget needs {1, 2, 4}.
TEST_F(RunPlan, ForgetsOnlyWhereThereIsAPolicy) {
  configuration.profiles.at("a").has_keep_rule = false;
  auto plan = plan_steps(request::Backup{}, home());
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 6u);
  EXPECT_EQ(plan->at(3), (PlannedStep{step_kind::Forget{"b"}, {2}}));
  EXPECT_EQ(plan->at(5), (PlannedStep{step_kind::Forget{"home"}, {1, 2, 4}}));
}

// Each refusal comes back as an error value whose description names the repository and, where one
// is involved, the collection.
TEST_F(RunPlan, RefusalsNameTheRepositoryAndTheCollection) {
  auto copy = plan_steps(request::Copy{"spare"}, home());
  ASSERT_FALSE(copy);
  EXPECT_EQ(describe_engine_error(copy.error()), "spare is not a repository of home");
  auto itself = plan_steps(request::Recreate{"a", "a"}, home());
  ASSERT_FALSE(itself);
  EXPECT_EQ(describe_engine_error(itself.error()), "cannot re-create a from itself");
  auto unread = plan_steps(request::Check{{{"a", std::nullopt}}}, home());
  ASSERT_FALSE(unread);
  EXPECT_EQ(describe_engine_error(unread.error()), "no data subset was taken for the check of a");
}

// Re-creating target a from home puts the primary's re-create first, then a's, then a copy into a
// and a forget that needs that copy at index 2.
TEST_F(RunPlan, RecreatingATargetRecreatesThePrimaryFirst) {
  auto plan = plan_steps(request::Recreate{"a", "home"}, home());
  ASSERT_TRUE(plan);
  const std::vector<PlannedStep> expected{{step_kind::Recreate{"home", std::nullopt, false}, {}},
                                          {step_kind::Recreate{"a", std::nullopt, true}, {}},
                                          {step_kind::Copy{"a"}, {}},
                                          {step_kind::Forget{"a"}, {2}}};
  EXPECT_EQ(*plan, expected);
  // A re-create chains its steps, so step 3 has step 2 as its implicit predecessor.
  EXPECT_EQ(implicit_predecessor(request::Recreate{"a", std::nullopt}, 3), 2u);
}

// plan_run returns the request with its entries rewritten, and the entry left with nullopt now
// carries a concrete Subset reading.
TEST_F(RunPlan, CheckEntriesWithoutAReadingTakeTheNextSubsetOfTheSetting) {
  auto planned = plan_run(configuration, home(), request::Check{{{"a", std::nullopt}}});
  ASSERT_TRUE(planned);
  const auto& entry = std::get<request::Check>(*planned).entries.at(0);
  EXPECT_EQ(entry.reading, (CheckReading{CheckReading::Subset{1, 10}}));
}

}  // namespace
}  // namespace quarrytide
