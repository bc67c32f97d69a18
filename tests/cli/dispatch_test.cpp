// The dispatcher's own pieces: the step board around a body, the selection of a command, the
// step board's text, and the preparation's order of refusals.
#include "cli/dispatch.hpp"

#include <gtest/gtest.h>

#include "base/live_area.hpp"
#include "base/style.hpp"
#include "cli/command_context.hpp"
#include "runs/step_board.hpp"
#include "support/captured_streams.hpp"
#include "support/catalog_language.hpp"
#include "support/scoped_environment.hpp"
#include "support/scoped_style.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

TEST(StepBoardAround, WithoutALiveAreaTheBodyRunsAlone) {
  ScopedStyleFlags plain(StyleFlags{});
  auto outcome = run_with_step_board("update", [] { return CommandOutcome(ResultLevel::Warning); });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, ResultLevel::Warning);
  auto failed = run_with_step_board(
      "update", [] { return CommandOutcome(std::unexpected(CliError{CliError::NotBuilt{"update"}})); });
  ASSERT_FALSE(failed);
}

TEST(StepBoardAround, OnATerminalAnErrorBecomesTheBoardsFailureLine) {
  InLanguage english("en");
  CapturedStreams streams;
  ScopedStyleFlags terminal(StyleFlags{.virtual_terminal = true});
  reset_live_area_for_test();
  bool shown_during_body = false;
  auto outcome = run_with_step_board("update", [&] {
    shown_during_body = copy_board_hooks().has_value();
    return CommandOutcome(std::unexpected(CliError{CliError::NotBuilt{"update"}}));
  });
  EXPECT_TRUE(shown_during_body);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, ResultLevel::Failure);
  EXPECT_FALSE(copy_board_hooks().has_value());
  const std::string out = streams.take_out();
  EXPECT_NE(out.find("quarrytide: update"), std::string::npos) << out;
  EXPECT_NE(out.find("`quarrytide update` is not available in this version yet"), std::string::npos) << out;
  reset_live_area_for_test();
}

TEST(CommandSelectionOf, CopiesTheNamesOfTheSelection) {
  struct Case {
    const char* label;
    Command command;
    CommandSelection want;
  };
  const Case cases[] = {
      {"backup", command::Backup{{.collection = {"b", "a"}}}, {{"b", "a"}, {}}},
      {"copy", command::Copy{{.select = {.collection = {"a"}}, .repo = {"r", "s"}}}, {{"a"}, {"r", "s"}}},
      {"collections", command::Collections{{.repo = {"r"}}}, {{}, {"r"}}},
      {"all", command::Prune{{.select = {.all = true, .dry_run = true}}}, {}},
      {"serve", command::Serve{true}, {}},
      {"healthcheck", command::Healthcheck{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(command_selection(c.command), c.want) << c.label;
}

TEST(StepText, GoesToTheBoardOnlyWhileOneIsShown) {
  show_step_text("nothing shown");  // no board: nothing happens
  std::vector<ProgressUpdate> seen;
  set_board_hooks(BoardHooks{.progress = [&](const ProgressUpdate& update) { seen.push_back(update); }});
  show_step_text("downloading rustic");
  show_step_text("done", ProgressUpdate::Kind::StepResult);
  set_board_hooks(std::nullopt);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "downloading rustic");
  EXPECT_EQ(seen[0].kind, ProgressUpdate::Kind::StepText);
  EXPECT_EQ(seen[1].kind, ProgressUpdate::Kind::StepResult);
}

TEST(Preparation, RefusesInOrderBeforeOpeningTheState) {
  InLanguage english("en");
  TemporaryFolder folder;
  ScopedEnvironment environment;
  environment.set("QUARRYTIDE_STATE_DIR", (folder / "state").string());
  environment.set("QUARRYTIDE_CHECK_SUBSETS", "3");
  environment.set("QUARRYTIDE_STALL_TIMEOUT", "+");
  const Command backup = command::Backup{{.all = true}};
  auto refused = prepare_command(backup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_long_text(refused.error()),
            "QUARRYTIDE_CHECK_SUBSETS is read from profiles only: put it in their [global.env], or in a profile they "
            "share with use-profiles");
  environment.unset("QUARRYTIDE_CHECK_SUBSETS");
  auto stalled = prepare_command(backup);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(to_long_text(stalled.error()).rfind("QUARRYTIDE_STALL_TIMEOUT: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder / "state"));
  environment.unset("QUARRYTIDE_STALL_TIMEOUT");
  auto prepared = prepare_command(command::Copy{{.select = {.collection = {"docs"}, .dry_run = true}}});
  ASSERT_TRUE(prepared);
  EXPECT_TRUE(prepared->dry_run);
  EXPECT_TRUE(prepared->store.dry_run);
  EXPECT_EQ(prepared->selection.collections, std::vector<std::string>{"docs"});
  EXPECT_EQ(prepared->stall_timeout, std::chrono::hours(1));
}

}  // namespace
}  // namespace quarrytide
