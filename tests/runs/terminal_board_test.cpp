// The step board on a real terminal: tmux runs the board driver and shows its screen.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tmux_screen.hpp"

namespace quarrytide {
namespace {

std::size_t count_containing(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t count = 0;
  for (const auto& line : lines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// Returns lines.size() when no line holds the text, so a missing text ranks after every line that
// was found in the EXPECT_LT checks below.
std::size_t index_of(const std::vector<std::string>& lines, const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  return lines.size();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(TerminalBoard, RedrawsInPlaceBelowWhatIsPrintedAbove) {
  TmuxScreen screen(QUARRYTIDE_BOARD_DRIVER);
  auto asking = screen.wait_for("go on? [y/N]");
  // At the prompt the heading, the question and five finished steps each appear the stated number
  // of times, which shows the board redrew its lines instead of appending new copies.
  EXPECT_EQ(count_containing(asking, "quarrytide: install"), 1u) << joined(asking);
  EXPECT_EQ(count_containing(asking, "● step done"), 5u) << joined(asking);
  EXPECT_EQ(count_containing(asking, "go on? [y/N]"), 1u) << joined(asking);
  // None of the numbered running-step texts may remain on screen; each must have been overwritten
  // by its finished line.
  for (const char* gone : {"step 1", "step 2", "step 3", "step 4", "step 5", "step 6"}) {
    EXPECT_EQ(count_containing(asking, gone), 0u) << gone << "\n" << joined(asking);
  }
  // Text printed before the board started must stay above the heading.
  EXPECT_LT(index_of(asking, "docs: waiting for nas"), index_of(asking, "quarrytide: install"))
      << joined(asking);

  screen.type_line("y");
  auto finished = screen.wait_for("End of board");
  EXPECT_EQ(count_containing(finished, "quarrytide: install"), 1u) << joined(finished);
  EXPECT_EQ(count_containing(finished, "● step done"), 5u) << joined(finished);
  EXPECT_EQ(count_containing(finished, "● answered yes"), 1u) << joined(finished);
  // After the answer, the question line has been replaced by the answered line rather than left
  // behind.
  EXPECT_EQ(count_containing(finished, "[y/N]"), 0u) << joined(finished);
  EXPECT_LT(index_of(finished, "quarrytide: install"), index_of(finished, "End of board"))
      << joined(finished);
}

}  // namespace
}  // namespace quarrytide
