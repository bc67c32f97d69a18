// The live area: the block of lines at the bottom of the terminal that is redrawn in place
// (the run board, the step board and one transient progress line). Whatever else is printed
// while it may be on screen goes above it: one draw erases the area, writes the text above and
// writes the area again, in one write wrapped in a synchronized update.
//
// One process-wide record under its own lock. Lock order: the live-area lock, then the
// standard output lock (taken inside a draw). `hidden` is atomic and written before the lock
// is taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarrytide {

struct LiveArea {
  std::mutex mutex;
  std::vector<std::string> lines;             // the board lines shown
  std::optional<std::string> progress_line;   // one transient line after `lines`
  std::size_t drawn = 0;                      // terminal lines written by the last draw
  std::atomic<bool> hidden{false};            // while set a draw erases and writes no lines
};

LiveArea& live_area();

// One draw; the caller holds the live-area lock. Updates `drawn`; a failed write is dropped.
void draw_live_area(LiveArea& area, std::span<const std::string> above);

// Replaces the board lines and draws, unless the lines are unchanged and nothing is above.
void set_live_lines(std::vector<std::string> lines, std::vector<std::string> above = {});

void set_progress_line(std::string text);

// Removes the progress line and draws; writes nothing when there is none.
void clear_progress_line();

void print_above_live_area(std::string line);

// Setting erases the area (a prompt follows); clearing draws it again.
void set_live_area_hidden(bool hidden);

// Empties the record without drawing; for tests.
void reset_live_area_for_test();

}  // namespace quarrytide
