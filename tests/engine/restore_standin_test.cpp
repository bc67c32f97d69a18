// Restore and test-restore runs through the rustic stand-in, after a backup of "home".
#include <fstream>

#include <gtest/gtest.h>

#include "engine/repo_steps_fixture.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {
namespace {

namespace r = run_result;
using Args = std::vector<std::string>;

struct RestoreRuns : RepoStepsFixture {
  void backed_up() {
    load();
    const RunReport backup = run(request::Backup{});
    ASSERT_EQ(backup.status, RunStatus::Succeeded) << testing::PrintToString(texts(backup));
    clock->advance(std::chrono::minutes(1));
  }
};

TEST_F(RestoreRuns, ARestoreBelowAFolderLandsUnderTheSourcesFullPath) {
  backed_up();
  const auto to = root / "restored";
  const RunReport report = run(request::Restore{RestoreOptions{.to = to}});
  ASSERT_EQ(report.status, RunStatus::Succeeded) << testing::PrintToString(texts(report));
  const auto* restored = find<r::Restored>(report);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->path, (root / "src").string());
  const std::string target = (to / std::filesystem::path(root / "src").relative_path()).string();
  EXPECT_EQ(restored->to, target);
  const auto restores = subcommands("restore");
  ASSERT_EQ(restores.size(), 1u);
  ASSERT_GE(restores[0].size(), 4u);
  EXPECT_EQ((Args{restores[0].end() - 3, restores[0].end() - 2}), Args{"--"});
  EXPECT_EQ(restores[0].back(), target);
  EXPECT_TRUE(std::filesystem::is_directory(target));
}

TEST_F(RestoreRuns, RefusedBeforeAnyCall) {
  backed_up();
  const auto before = calls("restore").size() + calls("cat").size();
  const RunReport relative = run(request::Restore{RestoreOptions{.to = "-x"}});
  EXPECT_EQ(relative.status, RunStatus::Failed);
  const RunReport bad_id = run(request::Restore{RestoreOptions{.snapshot = SnapshotId{"abc"}}});
  EXPECT_EQ(bad_id.status, RunStatus::Failed);
  const auto all = texts(bad_id);
  EXPECT_TRUE(std::ranges::any_of(all, [](const std::string& text) {
    return text.find("abc is not a snapshot id") != std::string::npos;
  })) << testing::PrintToString(all);
  EXPECT_EQ(calls("restore").size() + calls("cat").size(), before);
}

TEST_F(RestoreRuns, ADryRunWouldRestoreAndATestRestoreCountsTheDump) {
  backed_up();
  const auto before = calls("restore").size();
  const RunReport dry = run(request::Restore{RestoreOptions{.to = root / "restored", .dry_run = true}});
  ASSERT_EQ(dry.status, RunStatus::Succeeded) << testing::PrintToString(texts(dry));
  EXPECT_NE(find<r::WouldRestore>(dry), nullptr);
  EXPECT_EQ(calls("restore").size(), before);

  const RunReport tested = run(request::TestRestore{std::nullopt, SnapshotPick{SnapshotPick::Newest{}}});
  ASSERT_EQ(tested.status, RunStatus::Succeeded) << testing::PrintToString(texts(tested));
  const auto* test = find<r::TestRestored>(tested);
  ASSERT_NE(test, nullptr);
  EXPECT_GT(test->bytes, 0u);
  ASSERT_EQ(test->plans.size(), 1u);
}

}  // namespace
}  // namespace quarrytide
