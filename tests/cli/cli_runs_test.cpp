// The command line's run sequence: errors, own runs through the executor, and joins of an equal
// run that another holder of its run lock runs (the join itself: engine/run_join_test.cpp).
#include "cli/cli_runs.hpp"

#include <gtest/gtest.h>

#include "base/process_signal.hpp"
#include "engine/other_run_fixture.hpp"
#include "engine/run_context.hpp"
#include "engine/run_registry.hpp"
#include "profiles/configuration.hpp"
#include "state/run_rows.hpp"
#include "state/run_store.hpp"
#include "support/captured_streams.hpp"

namespace quarrytide {
namespace {

struct CliRunsTest : OtherRunFixture {
  std::vector<RunResult> drain(CliRunSequence& sequence) {
    std::vector<RunResult> results;
    while (auto result = sequence.next()) results.push_back(std::move(*result));
    return results;
  }
};

TEST_F(CliRunsTest, ErrorsAndOwnRunsInOrder) {
  Configuration configuration;
  configuration.profiles.emplace(
      "docs", ProfileModel{.name = "docs", .sources = {BackupSource{}}, .location = "/r/docs"});
  configuration.profile_names.push_back("docs");
  configuration.services->use_store(store);
  std::vector<std::int64_t> executed;
  std::vector<std::optional<RunKey>> finished;
  CliRunServices services{
      .configuration = &configuration,
      .execute_step =
          [&](const Configuration&, const RunContext& context, const StepKind&) {
            executed.push_back(context.live_run->run_id());
            push_step_result(context, run_result::BackedUp{"docs", {"1f"}});
          },
      .refresh_board = [&](const std::optional<RunKey>& run) { finished.push_back(run); }};
  auto guard = register_run(store, "docs", request::Backup{}, Trigger::Cli);
  ASSERT_TRUE(guard);
  const std::int64_t id = guard->record.id;
  std::vector<PreparedEntry> entries;
  entries.push_back({PreparedEntry::Failed{"cannot plan"}});
  entries.push_back({PreparedEntry::Own{std::move(*guard)}});
  entries.push_back({PreparedEntry::Own{RunGuard{.record = {.id = 5, .collection = "gone"}, .store = store}}});
  auto sequence = run_cli_requests(std::move(entries), store, services, ProcessSignal::instance());
  auto results = drain(sequence);
  EXPECT_EQ(results, (std::vector<RunResult>{run_result::Error{"cannot plan"}, run_result::BackedUp{"docs", {"1f"}},
                                             run_result::Error{"gone is not a collection. The collections are: docs"}}));
  EXPECT_EQ(executed, std::vector<std::int64_t>{id});
  EXPECT_EQ(read_run_record(store, "docs", id)->status, RunStatus::Succeeded);
  // Each entry's queued row is let go as soon as the entry is done, not at the end of the sequence.
  EXPECT_EQ(finished, (std::vector<std::optional<RunKey>>{std::nullopt, RunKey{"docs", id}, RunKey{"gone", 5}}));
}

TEST_F(CliRunsTest, AJoinEntryReportsTheJoinsResult) {
  // The other process let go of its run still queued: the join ends at once.
  RunRecord other = other_run(RunStatus::Queued);
  store_record(other);
  std::vector<PreparedEntry> entries;
  entries.push_back({PreparedEntry::Join{other}});
  auto sequence = run_cli_requests(std::move(entries), store, {}, ProcessSignal::instance());
  EXPECT_EQ(sequence.next(), std::optional<RunResult>(run_result::Dequeued{"cancelled while waiting"}));
  EXPECT_FALSE(sequence.next());
}

}  // namespace
}  // namespace quarrytide
