/*
 * Checks the step board, a tree of lines drawn in the live area while a command runs: each step
 * has a running line with notes beneath it and turns into a finished line when it ends. Board
 * lines, the heading and the spinner glyph follow the style flags; log records and progress reach
 * the open board through its hooks, and questions redraw it. The fixture resets style, live area
 * and spinner tick before each test and closes any board afterwards, because all three are
 * process-wide state.
 */
#include "runs/step_board.hpp"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "base/live_area.hpp"
#include "base/style.hpp"
#include "support/captured_streams.hpp"

namespace quarrytide {
namespace {

// virtual_terminal gives a live area; only colour differs between the two flag sets.
const StyleFlags colour{.json_lines = false, .virtual_terminal = true, .hide_rustic_log = true, .colour = true};
const StyleFlags bare{.json_lines = false, .virtual_terminal = true, .hide_rustic_log = true, .colour = false};

class StepBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    replace_style_flags_for_test(bare);
    reset_live_area_for_test();
    // Tick 0 makes the spinner start at its first frame.
    spinner_tick().store(0);
  }
  void TearDown() override {
    close_step_board();
    reset_live_area_for_test();
    replace_style_flags_for_test({});
  }
  CapturedStreams streams;
};

TEST_F(StepBoardTest, BoardLinesNestFurtherLinesAndStatusEmoji) {
  // Later lines become children; a status emoji at a line's start is replaced by ●, and a plain
  // line followed by such lines takes them as its own children, as "docs" does. The \r before \n
  // is dropped and the double space after an emoji collapses.
  auto line = format_board_line(LogLevel::Warn,
                                "notification sent:\r\n"
                                "\xF0\x9F\x94\xB4 early\n"
                                "docs\n"
                                "\xF0\x9F\x9F\xA2  fine\n"
                                "\xF0\x9F\x9F\xA1 slow\n"
                                "end");
  BoardLine want{"● notification sent:",
                 {{"● early", {}}, {"docs", {{"● fine", {}}, {"● slow", {}}}}, {"end", {}}}};
  EXPECT_EQ(line, want);

  replace_style_flags_for_test(colour);
  auto coloured = format_board_line(LogLevel::Error, "failed\n\xF0\x9F\x9F\xA2 ok");
  // An error line colours both its glyph and its text; a status-emoji child's glyph takes its own
  // colour, not the level's.
  EXPECT_EQ(coloured.text, "\x1b[31m●\x1b[0m \x1b[31mfailed\x1b[0m");
  EXPECT_EQ(coloured.children[0].text, "\x1b[32m●\x1b[0m ok");
}

TEST_F(StepBoardTest, HeadingAndSpinnerFollowColour) {
  // The heading is the program name and the title; the last child hangs from └──.
  EXPECT_EQ(print_step_result("install", {{"● done", {}}}),
            (std::vector<std::string>{"quarrytide: install", "└── ● done"}));
  std::string frames;
  for (int i = 0; i < 5; ++i) {
    frames += colored_status_glyph(GlyphState::Running);
    spinner_tick().fetch_add(1);
  }
  // Four frames repeat, so the fifth tick shows the first again.
  EXPECT_EQ(frames, "◐◓◑◒◐");
  replace_style_flags_for_test(colour);
  EXPECT_EQ(print_step_result("update", {})[0], "\x1b[1mquarrytide\x1b[0m: update");
  EXPECT_EQ(colored_status_glyph(GlyphState::Waiting), "\x1b[2m●\x1b[0m");
}

TEST_F(StepBoardTest, FinishedStepsTakeTheirNotes) {
  struct Case {
    const char* label;
    std::vector<std::string> notes;
    std::optional<std::string> result;
    std::optional<std::string_view> error;
    BoardLine want;
    bool failed;
  };
  // A finished step's line is chosen in this order: with an error, the running text and the error,
  // all notes as children and failed set; otherwise the first note with the rest as children; then
  // the result text; then the past text.
  const Case cases[] = {
      {"failed with notes", {"n1", "n2"}, std::nullopt, "disk full",
       {"● moving the binary: disk full", {{"● n1", {}}, {"● n2", {}}}}, true},
      {"first note becomes the line", {"n1", "n2"}, std::nullopt, std::nullopt,
       {"● n1", {{"● n2", {}}}}, false},
      {"one note", {"n1"}, std::nullopt, std::nullopt, {"● n1", {}}, false},
      {"result text", {}, std::string("moved to /usr/local/bin"), std::nullopt,
       {"● moved to /usr/local/bin", {}}, false},
      {"past text", {}, std::nullopt, std::nullopt, {"● moved the binary", {}}, false},
  };
  for (const auto& c : cases) {
    StepBoard board{.title = "install"};
    begin_board_step(board, "moving the binary");
    for (const auto& note : c.notes) board.current->notes.push_back(format_board_line(LogLevel::Info, note));
    board.current->result = c.result;
    finish_board_step(board, c.error, "moved the binary");
    ASSERT_EQ(board.finished.size(), 1u) << c.label;
    EXPECT_EQ(board.finished[0], c.want) << c.label;
    EXPECT_EQ(board.failed, c.failed) << c.label;
    EXPECT_FALSE(board.current.has_value()) << c.label;
  }
  StepBoard idle{.title = "install"};
  // Finishing with no current step adds nothing and leaves failed unset, even with an error.
  finish_board_step(idle, "ignored", "done");
  EXPECT_TRUE(idle.finished.empty());
  EXPECT_FALSE(idle.failed);
}

TEST_F(StepBoardTest, HooksFeedTheBoardAndTheCommandsErrorIsShownOnce) {
  open_step_board("install");
  // A line printed before any step becomes a finished line of its own.
  print_board_line_locked(LogLevel::Info, "before any step");
  change_step_board([](StepBoard& board) { begin_board_step(board, "checking rustic"); });
  // A log record written while a step runs becomes a note under that step.
  write_log_record(log_target::quarrytide, LogLevel::Warn, "docs", "old rustic");
  // StepText replaces the running step's text in the drawing.
  redraw_step_board_locked({ProgressUpdate::Kind::StepText, "checking rustic 0.12"});
  auto live = [] {
    std::lock_guard lock(live_area().mutex);
    return live_area().lines;
  };
  EXPECT_EQ(live(), (std::vector<std::string>{"quarrytide: install", "├── ● before any step",
                                              "└──┐◐ checking rustic 0.12", "   └── ● old rustic"}));
  change_step_board([](StepBoard& board) { finish_board_step(board, "too old", "checked rustic"); });
  auto board = close_step_board();
  ASSERT_TRUE(board.has_value());
  // Closing removes the hooks, so later log records no longer reach the board.
  EXPECT_FALSE(copy_board_hooks().has_value());
  // An error gives exit code 2, but no line is added here because the failed step already shows
  // it.
  EXPECT_EQ(push_board_note(*board, std::unexpected(std::string("too old"))), 2);
  EXPECT_EQ(board->finished.size(), 2u) << "the step showed the error already";

  StepBoard quiet{.title = "update"};
  // Without a failed step the error becomes a finished line and the code is still 2; a success
  // value 0 returns 0.
  EXPECT_EQ(push_board_note(quiet, std::unexpected(std::string("no network: timed out"))), 2);
  EXPECT_EQ(quiet.finished.back().text, "● no network: timed out");
  EXPECT_EQ(push_board_note(quiet, std::uint8_t{0}), 0);
}

TEST_F(StepBoardTest, QuestionsEraseTheAreaAndOnlyYIsYes) {
  struct Case { const char* typed; bool close; bool yes; };
  const Case cases[] = {
      {" Y \n", false, true}, {"y\n", false, true}, {"yes\n", false, false},
      {"n\n", false, false},  {"\n", false, false},  {"", true, false},
  };
  for (const auto& c : cases) {
    CapturedStreams local;
    local.type(c.typed);
    if (c.close) local.close_input();
    auto answer = ask_yes_no("go on?");
    ASSERT_TRUE(answer.has_value()) << c.typed;
    EXPECT_EQ(*answer, c.yes) << c.typed;
  }

  open_step_board("update");
  {
    std::lock_guard lock(live_area().mutex);
    // Pretend five lines are on screen so the erase can be checked.
    live_area().drawn = 5;
  }
  streams.type("y\n");
  EXPECT_EQ(ask_yes_no("download rustic?"), true);
  // The five drawn lines are erased, then the heading and the question as a running step are
  // drawn; the question's line has no newline, leaving drawn at 2.
  EXPECT_EQ(streams.take_out(), "\x1b[5A\x1b[Jquarrytide: update\n└── ◐ download rustic? [y/N] ");
  std::lock_guard lock(live_area().mutex);
  EXPECT_EQ(live_area().drawn, 2u);
}

TEST_F(StepBoardTest, PromptWithoutATerminalAnswersNo) {
  streams.type("y\n");
  // Even with y typed, the prompt answers no here and writes nothing to standard error.
  EXPECT_EQ(prompt_yes_no("keep the profiles?", "keep?"), false);
  EXPECT_EQ(streams.take_err(), "");
}

TEST_F(StepBoardTest, ProgressRecordsOnlyWithoutALiveArea) {
  // The bare style has a live area, so no progress record is written to standard output.
  display_colored_status("docs", "backing up", "1.0 KiB of 2.0 KiB", 0.5);
  EXPECT_EQ(streams.take_out(), "");
  replace_style_flags_for_test({.json_lines = true});
  display_colored_status("docs", "backing up", "1.0 KiB of 2.0 KiB", 0.5);
  // A NaN fraction stands for unknown progress and is written as null.
  display_colored_status("docs", "listing", "", std::nan(""));
  auto out = streams.take_out();
  auto first = out.substr(0, out.find('\n'));
  EXPECT_NE(first.find(R"("doing":"backing up","level":"INFO","message":"backing up 1.0 KiB of 2.0 KiB",)"
                       R"("percent_done":0.5,"target":"progress")"),
            std::string::npos)
      << first;
  EXPECT_NE(out.find(R"("percent_done":null)"), std::string::npos) << out;
}

TEST_F(StepBoardTest, RunBoardTickerEndsWhenItsStateIsReleased) {
  auto state = std::make_shared<int>(0);
  std::atomic<int> renders{0};
  // The ticker holds only a weak pointer; the second render releases the state, so it stops after
  // exactly two renders. A default stop_token can never be stopped, so only the expiry ends it.
  std::thread ticker(
      run_board_ticker, std::weak_ptr<void>(state),
      [&] {
        if (++renders == 2) state.reset();
      },
      std::stop_token());
  ticker.join();
  EXPECT_EQ(renders.load(), 2);
}

TEST(BoardTicker, InterruptionEndsTheTickerWithinOneTick) {
  replace_style_flags_for_test(bare);
  CapturedStreams streams;
  open_step_board("install");
  std::stop_source interruption;
  std::thread ticker([stop = interruption.get_token()] { board_ticker(stop); });
  while (spinner_tick().load() < 2) std::this_thread::yield();
  auto before = spinner_tick().load();
  interruption.request_stop();
  ticker.join();
  // After the stop request at most one more tick happens.
  EXPECT_LE(spinner_tick().load() - before, 1u);
  EXPECT_TRUE(close_step_board().has_value());
}

TEST(BoardTicker, InterruptionGivesTheRunBoardOneLastTick) {
  auto state = std::make_shared<int>(0);
  std::atomic<int> renders{0};
  std::stop_source interruption;
  std::thread ticker(run_board_ticker, std::weak_ptr<void>(state), [&] { ++renders; }, interruption.get_token());
  while (renders.load() < 1) std::this_thread::yield();
  auto before = renders.load();
  interruption.request_stop();
  ticker.join();
  // A stop request still allows one final render, so the count grows by at most one.
  EXPECT_LE(renders.load() - before, 1);
}

}  // namespace
}  // namespace quarrytide
