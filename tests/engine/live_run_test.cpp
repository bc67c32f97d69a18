/*
 * Tests LiveRun, the in-memory record of a registered run: saved-log trimming, step and run marks,
 * step activities and rows, and the run registry. live() registers a run in the store and wraps
 * its guard in a LiveRun tied to the registry's observer. The fixture's `changes` counter shows
 * how many notifications each action caused. A context built without a LiveRun still numbers calls
 * and keeps results.
 */
#include "engine/live_run.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "engine/run_context.hpp"

namespace quarrytide {
namespace {

struct LiveRunTest : EngineFixture {
  // Registers the run in the store with the given trigger. The returned guard moves into the
  // LiveRun.
  std::shared_ptr<LiveRun> live(Trigger trigger = Trigger::Cli) {
    auto guard = register_run(*configuration.services->store, "home", request::Backup{}, trigger);
    EXPECT_TRUE(guard);
    return std::make_shared<LiveRun>(std::move(*guard), run_registry(*configuration.services)->observer());
  }
  static std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(LiveRunTest, SavedLogKeepsTheLastLinesPastItsLimit) {
  auto run = live();
  const std::string big(64 * 1024, 'x');
  // Writes 64 KiB lines until the saved log reaches `saved_log_limit`, so every later line falls
  // past the limit.
  while (true) {
    run->write_line(0, 1, big);
    if (std::filesystem::file_size(run_log_path(configuration.services->store->folder, "home", run->run_id())) >=
        saved_log_limit) {
      break;
    }
  }
  for (int i = 0; i < 2500; ++i) run->write_line(std::nullopt, std::nullopt, "line " + std::to_string(i));
  ASSERT_TRUE(run->end_saved_log());
  const auto lines = lines_of(run_log_path(configuration.services->store->folder, "home", run->run_id()));
  EXPECT_EQ(lines.front(), "{\"version\":0}");
  EXPECT_NE(lines[1].find("\"at\":"), std::string::npos);
  EXPECT_NE(lines[1].find("\"step\":0,\"call\":1"), std::string::npos);
  // The header and the first line, with its step and call fields, stay at the top of the trimmed
  // log.
  ASSERT_GT(lines.size(), 2001u);
  EXPECT_NE(lines[lines.size() - 2001].find("[... 500 lines left out ...]"), std::string::npos);
  EXPECT_NE(lines[lines.size() - 2000].find("line 500"), std::string::npos);
  EXPECT_NE(lines.back().find("line 2499"), std::string::npos);
}

TEST_F(LiveRunTest, MarksAndActivities) {
  auto run = live(Trigger::Schedule);
  run->mark_step(3);
  EXPECT_TRUE(run->is_marked(3));
  EXPECT_FALSE(run->is_marked(2));
  // An empty step index asks for the run mark, which is only set after mark_run().
  EXPECT_FALSE(run->is_marked(std::nullopt));
  run->mark_run();
  EXPECT_TRUE(run->is_marked(std::nullopt));

  auto context = new_run_context(std::make_shared<RunScope>(RunScope{home(), request::Backup{}}), run);
  {
    std::lock_guard lock(context.state->plan_mutex);
    // The plan needs one step so that for_step(0) refers to an existing step.
    context.state->plan = {step_kind::Snapshot{"home"}};
  }
  const auto step = context.for_step(0);
  const int before = changes;
  set_step_activity(step, run_activity::Listing{"home"}, WithDoingLabel::Yes);
  set_step_activity(step, run_activity::Listing{"home"}, WithDoingLabel::Yes);
  EXPECT_EQ(changes - before, 1) << "the same activity twice notifies once";
  const auto rows = copy_step_rows(*run);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, (DoingLabel{"home", "backing up", RunKind::Backup}));
  // The step counts as scheduled because the run was registered with Trigger::Schedule.
  EXPECT_EQ(run_step_ref(run.get(), 0)->scheduled, true);
}

TEST_F(LiveRunTest, ContextWithoutRecorderCountsCallsAndDropsLines) {
  auto context = new_run_context(std::make_shared<RunScope>(RunScope{home(), request::Backup{}}), nullptr);
  // Without a recorder, calls are still numbered from 0.
  EXPECT_EQ(context.sink.push_call(Call{}), 0u);
  EXPECT_EQ(context.sink.push_call(Call{}), 1u);
  context.sink.finish_call(2, 1.0, "0");
  EXPECT_FALSE(context.sink.step_stop_asked());
  push_step_result(context, run_result::Copied{"a", 1});
  push_step_result(context.for_step(0), run_result::Copied{"b", 1});
  // The result pushed for step 0 is left out of the run-level results but included in all_results.
  EXPECT_EQ(step_results(context, std::nullopt).size(), 1u);
  EXPECT_EQ(all_results(context).size(), 2u);
}

TEST_F(LiveRunTest, RegistryFindsRunsOfOneCollectionInIdOrder) {
  auto first = live();
  clock->advance(std::chrono::seconds(1));
  auto second = live();
  auto& registry = *run_registry(*configuration.services);
  // The runs are registered newest first, yet they come back in id order.
  registry.register_live_run(second);
  registry.register_live_run(first);
  auto found = find_registered_run(registry, "home");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_LT(found[0]->run_id(), found[1]->run_id());
  // A collection name must match exactly; a prefix finds nothing.
  EXPECT_TRUE(find_registered_run(registry, "hom").empty());
  const int before = changes;
  set_waiting_activity(registry, "home", 5, run_activity::Listing{"a"});
  set_waiting_activity(registry, "home", 5, run_activity::Listing{"a"});
  set_waiting_activity(registry, "home", 6, std::nullopt);
  // Repeating the same activity and clearing a step that had none cause no further notification.
  EXPECT_EQ(changes - before, 1);
}

}  // namespace
}  // namespace quarrytide
