/*
 * Drives the shared live area, a block of lines redrawn at the bottom of the terminal, and checks
 * the exact bytes written to captured output. Each draw sits between the begin and end markers: it
 * erases the lines drawn last time, prints any text meant to go above, then prints the live lines
 * with wrapping off. The drawn count, guarded by area.mutex, records how many lines the next draw
 * must erase. The global area is reset before and after each test so state does not carry over.
 */
#include "base/live_area.hpp"

#include <gtest/gtest.h>

#include "support/captured_streams.hpp"

namespace quarrytide {
namespace {

const std::string begin = "\x1b[?2026h";
const std::string end = "\x1b[?2026l";
const std::string wrap_off = "\x1b[?7l";
const std::string wrap_on = "\x1b[?7h";

class LiveAreaTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_live_area_for_test(); }
  void TearDown() override { reset_live_area_for_test(); }

  std::size_t drawn() {
    // drawn is shared with the drawing functions, so it is read under the area's mutex.
    std::lock_guard lock(live_area().mutex);
    return live_area().drawn;
  }

  CapturedStreams streams;
};

TEST_F(LiveAreaTest, DrawsByteForByte) {
  auto& area = live_area();
  {
    // Each direct call to draw_live_area here is made with the area's mutex held.
    std::lock_guard lock(area.mutex);
    draw_live_area(area, {});
  }
  EXPECT_EQ(streams.take_out(), begin + wrap_off + wrap_on + end);

  {
    std::lock_guard lock(area.mutex);
    // With drawn set to 3, the draw moves up three lines and erases before printing. Afterwards
    // drawn counts only the two live lines, because the "x" printed above is not part of the area.
    area.drawn = 3;
    area.lines = {"a", "b"};
    std::vector<std::string> above{"x"};
    draw_live_area(area, above);
  }
  EXPECT_EQ(streams.take_out(),
            begin + "\x1b[3A\x1b[J" + "x\n" + wrap_off + "a\nb\n" + wrap_on + end);
  EXPECT_EQ(drawn(), 2u);
}

TEST_F(LiveAreaTest, UnchangedLinesWriteNothingUnlessSomethingGoesAbove) {
  set_live_lines({"a", "b"});
  EXPECT_EQ(streams.take_out(), begin + wrap_off + "a\nb\n" + wrap_on + end);
  set_live_lines({"a", "b"});
  // Identical lines with nothing to print above skip the draw entirely.
  EXPECT_EQ(streams.take_out(), "");
  set_live_lines({"a", "b"}, {"log"});
  EXPECT_EQ(streams.take_out(),
            begin + "\x1b[2A\x1b[J" + "log\n" + wrap_off + "a\nb\n" + wrap_on + end);
}

TEST_F(LiveAreaTest, ProgressLineCountsAndClears) {
  set_live_lines({"a", "b"});
  // The progress line adds one to drawn, so two lines plus progress gives 3. Clearing it erases
  // all three and redraws the two, and a second clear writes nothing.
  set_progress_line("listing");
  EXPECT_EQ(drawn(), 3u);
  streams.take_out();
  clear_progress_line();
  EXPECT_EQ(drawn(), 2u);
  EXPECT_EQ(streams.take_out(), begin + "\x1b[3A\x1b[J" + wrap_off + "a\nb\n" + wrap_on + end);
  clear_progress_line();
  EXPECT_EQ(streams.take_out(), "");
}

TEST_F(LiveAreaTest, HiddenAreaIsErasedButTextAboveStillPrints) {
  set_live_lines({"a"});
  streams.take_out();
  set_live_area_hidden(true);
  // Hiding erases the one drawn line and leaves drawn at zero, yet text printed above still goes
  // through a full draw. Unhiding redraws the kept lines.
  EXPECT_EQ(streams.take_out(), begin + "\x1b[1A\x1b[J" + wrap_off + wrap_on + end);
  print_above_live_area("note");
  EXPECT_EQ(streams.take_out(), begin + "note\n" + wrap_off + wrap_on + end);
  EXPECT_EQ(drawn(), 0u);
  set_live_area_hidden(false);
  EXPECT_EQ(streams.take_out(), begin + wrap_off + "a\n" + wrap_on + end);
  EXPECT_EQ(drawn(), 1u);
}

}  // namespace
}  // namespace quarrytide
