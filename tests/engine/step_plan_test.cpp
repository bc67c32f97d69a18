// The step plan: which steps start as others end, what kept a step from running, and what a stop
// cancels. Pure: the cases step the plan by hand.
#include "engine/step_plan.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

using Steps = std::vector<std::size_t>;

// The steps the plan starts now, in order.
Steps start_all(StepPlan& plan) {
  // start_next keeps returning ready steps until none is left, so this collects every step that
  // can start now.
  Steps started;
  while (auto step = plan.start_next()) started.push_back(*step);
  return started;
}

// Every step is the same copy, so only the needs and the request kind decide the order.
std::vector<PlannedStep> copies_needing(const std::vector<Steps>& needs) {
  std::vector<PlannedStep> steps;
  for (const Steps& step_needs : needs) steps.push_back({step_kind::Copy{"a"}, step_needs});
  return steps;
}

TEST(StepPlan, StartsEachStepOnceItsNeedsAndPredecessorEnded) {
  struct Case {
    const char* label;
    Request request;
    std::vector<Steps> needs;
    // Each step that ends in turn, and what starts first and after each end.
    std::vector<std::pair<std::size_t, RunStatus>> ends;
    std::vector<Steps> started;
  };
  // Steps end in the listed order; started[0] is what starts before any step ends. A backup starts
  // step 0 alone and the rest after it; a re-create runs its steps one at a time. A step whose
  // need failed is still started and is then ended as Skipped, because the plan leaves that choice
  // to the caller.
  const Case cases[] = {
      {"steps without needs start together", request::Copy{"home"}, {{}, {}, {}},
       {{1, RunStatus::Succeeded}, {0, RunStatus::Succeeded}, {2, RunStatus::Succeeded}},
       {{0, 1, 2}, {}, {}, {}}},
      {"a need holds its step back", request::Copy{"home"}, {{}, {0}, {}, {1, 2}},
       {{2, RunStatus::Succeeded}, {0, RunStatus::Succeeded}, {1, RunStatus::Succeeded}, {3, RunStatus::Succeeded}},
       {{0, 2}, {}, {1}, {3}, {}}},
      {"a failed need still lets its step be looked at", request::Copy{"home"}, {{}, {0}},
       {{0, RunStatus::Failed}, {1, RunStatus::Skipped}}, {{0}, {1}, {}}},
      {"a backup's first step goes before all others", request::Backup{}, {{}, {}, {1}},
       {{0, RunStatus::Succeeded}, {1, RunStatus::Failed}, {2, RunStatus::Skipped}}, {{0}, {1}, {2}, {}}},
      {"a re-create's steps go one after another", request::Recreate{"a", std::nullopt}, {{}, {}, {}},
       {{0, RunStatus::SucceededWithWarnings}, {1, RunStatus::Succeeded}, {2, RunStatus::Succeeded}},
       {{0}, {1}, {2}, {}}},
      {"no steps", request::Prune{}, {}, {}, {{}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    StepPlan plan(copies_needing(test.needs), test.request);
    // There is one more start set than ends, since the first start comes before any end.
    ASSERT_EQ(test.started.size(), test.ends.size() + 1);
    EXPECT_EQ(start_all(plan), test.started[0]);
    for (std::size_t turn = 0; turn < test.ends.size(); ++turn) {
      EXPECT_TRUE(plan.has_running());
      plan.finish(test.ends[turn].first, test.ends[turn].second);
      EXPECT_EQ(start_all(plan), test.started[turn + 1]) << "after the end of step " << test.ends[turn].first;
    }
    EXPECT_FALSE(plan.has_running());
  }
}

TEST(StepPlan, FailedNeedsLeadBackThroughSkippedStepsToWhatFailed) {
  // 0 <- 1 <- 2, and 3 needs 0 and 2.
  const std::vector<Steps> needs{{}, {0}, {1}, {0, 2}};
  struct Case {
    const char* label;
    std::vector<RunStatus> ended;  // of steps 0 to 2
    Steps failed;                  // of step 3
  };
  // failed_needs follows Skipped needs back to the step that failed. A skipped need whose own
  // needs all succeeded is reported itself, and a cancelled need counts as failed.
  const Case cases[] = {
      {"every need succeeded", {RunStatus::Succeeded, RunStatus::SucceededWithWarnings, RunStatus::Succeeded}, {}},
      {"a need failed", {RunStatus::Succeeded, RunStatus::Succeeded, RunStatus::Failed}, {2}},
      {"a skipped need leads to its own failed need, once",
       {RunStatus::Failed, RunStatus::Skipped, RunStatus::Skipped}, {0}},
      {"a skipped need whose needs succeeded stands for itself",
       {RunStatus::Succeeded, RunStatus::Skipped, RunStatus::Skipped}, {1}},
      {"a cancelled need counts as failed", {RunStatus::Succeeded, RunStatus::Cancelled, RunStatus::Skipped}, {1}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    StepPlan plan(copies_needing(needs), request::Copy{"home"});
    for (std::size_t step = 0; step < test.ended.size(); ++step) {
      // Step i needs i minus 1, so the steps start one at a time in order, and step 3 is never
      // started.
      ASSERT_EQ(plan.start_next(), step);
      plan.finish(step, test.ended[step]);
    }
    EXPECT_EQ(plan.failed_needs(3), test.failed);
  }
}

TEST(StepPlan, ACancelEndsWhatIsReadyAndLeavesWhatWaitsForARunningStep) {
  const std::vector<PlannedStep> steps{
      {step_kind::Copy{"a"}, {}},
      {step_kind::Forget{"a"}, {0}},
      {step_kind::Check{"b", CheckReading{CheckReading::Subset{2, 5}}}, {}},
      {step_kind::Check{"c", CheckReading{CheckReading::Structure{}}}, {}},
      {step_kind::Copy{"b"}, {3}},
      {step_kind::Forget{"home"}, {0, 4}},
  };
  // Step 0 is started and stays running, so steps 1 and 5, which need it, cannot be cancelled yet.
  StepPlan plan(steps, request::Copy{"home"});
  ASSERT_EQ(plan.start_next(), 0u);

  CancelledSteps first = plan.cancel_ready();
  // Steps 2 and 3 have no needs, and step 4 becomes ready as soon as its need, step 3, is
  // cancelled, so all three end.
  EXPECT_EQ(first.steps, (Steps{2, 3, 4})) << "the copy after a cancelled check is ready at once";
  // Only the Subset check of b stays owed; the Structure check of c leaves nothing owed.
  ASSERT_EQ(first.owed_subsets.size(), 1u) << "only a subset reading stays owed";
  EXPECT_EQ(first.owed_subsets[0].repository, "b");
  EXPECT_EQ(first.owed_subsets[0].subset, 2u);
  EXPECT_EQ(first.owed_subsets[0].outcome, SubsetOutcome::CheckOwed);
  EXPECT_EQ(first.copies, Steps{4});
  EXPECT_TRUE(plan.has_running());

  plan.finish(0, RunStatus::Succeeded);
  CancelledSteps second = plan.cancel_ready();
  // Once step 0 has ended, the steps that waited for it are cancelled, and nothing is left to run
  // or start.
  EXPECT_EQ(second.steps, (Steps{1, 5}));
  EXPECT_TRUE(second.owed_subsets.empty());
  EXPECT_TRUE(second.copies.empty());
  EXPECT_FALSE(plan.has_running());
  EXPECT_EQ(plan.start_next(), std::nullopt);
  // Step 0 succeeded and step 4 was cancelled, so only step 4 is reported.
  EXPECT_EQ(plan.failed_needs(5), (Steps{4})) << "cancelled steps count as not succeeded";
}

}  // namespace
}  // namespace quarrytide
