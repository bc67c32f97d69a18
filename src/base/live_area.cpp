/*
 * Keeps the process-wide live-area record and redraws it. Each public setter takes the area's
 * lock, changes the record and calls draw_live_area. That call builds one buffer that erases the
 * previous drawing, prints any lines meant for above, and writes the board lines and the progress
 * line again. The buffer goes out in a single write under the standard output lock, always after
 * the area lock, as the header's lock order requires.
 */
#include "base/live_area.hpp"

#include <fmt/format.h>

#include "base/terminal.hpp"

namespace quarrytide {

namespace {
constexpr std::string_view begin_synchronized = "\x1b[?2026h";
constexpr std::string_view end_synchronized = "\x1b[?2026l";
constexpr std::string_view autowrap_off = "\x1b[?7l";
constexpr std::string_view autowrap_on = "\x1b[?7h";
}  // namespace

LiveArea& live_area() {
  // Allocated once and never destroyed, so the reference stays valid for threads that still draw
  // while static objects are torn down.
  static auto* area = new LiveArea();
  return *area;
}

void draw_live_area(LiveArea& area, std::span<const std::string> above) {
  auto& out = standard_output();
  std::lock_guard out_lock(out.mutex());
  std::string buffer(begin_synchronized);
  // Moves the cursor up over the `drawn` lines of the last draw and erases to the end of the
  // screen; with drawn 3 the buffer starts with ESC[3A ESC[J. Skipped when nothing was drawn yet.
  if (area.drawn > 0) buffer += fmt::format("\x1b[{}A\x1b[J", area.drawn);
  for (const auto& line : above) {
    buffer += line;
    buffer += '\n';
  }
  // Autowrap stays off while the area is written, so each area line takes one terminal row and
  // `drawn` matches the rows the next draw must erase.
  buffer += autowrap_off;
  std::size_t drawn = 0;
  // While hidden, only the erase and the lines above are written, and `drawn` becomes 0, so the
  // next draw erases nothing.
  if (!area.hidden.load(std::memory_order_acquire)) {
    for (const auto& line : area.lines) {
      buffer += line;
      buffer += '\n';
      ++drawn;
    }
    if (area.progress_line) {
      buffer += *area.progress_line;
      buffer += '\n';
      ++drawn;
    }
  }
  buffer += autowrap_on;
  buffer += end_synchronized;
  area.drawn = drawn;
  out.write_locked(buffer);
}

void set_live_lines(std::vector<std::string> lines, std::vector<std::string> above) {
  auto& area = live_area();
  std::lock_guard lock(area.mutex);
  // A draw with lines above is never skipped, since those lines must still be printed.
  if (above.empty() && lines == area.lines) return;
  area.lines = std::move(lines);
  draw_live_area(area, above);
}

void set_progress_line(std::string text) {
  auto& area = live_area();
  std::lock_guard lock(area.mutex);
  area.progress_line = std::move(text);
  draw_live_area(area, {});
}

void clear_progress_line() {
  auto& area = live_area();
  std::lock_guard lock(area.mutex);
  if (!area.progress_line) return;
  area.progress_line.reset();
  draw_live_area(area, {});
}

void print_above_live_area(std::string line) {
  auto& area = live_area();
  std::lock_guard lock(area.mutex);
  // The one line is passed as a one-element span over the local string, which outlives the draw.
  draw_live_area(area, std::span<const std::string>(&line, 1));
}

void set_live_area_hidden(bool hidden) {
  auto& area = live_area();
  // The flag is stored before the lock is taken; the draw under the lock then reads it and either
  // erases the area or writes it again.
  area.hidden.store(hidden, std::memory_order_release);
  std::lock_guard lock(area.mutex);
  draw_live_area(area, {});
}

void reset_live_area_for_test() {
  auto& area = live_area();
  std::lock_guard lock(area.mutex);
  area.lines.clear();
  area.progress_line.reset();
  area.drawn = 0;
  // Nothing is drawn, so whatever is on screen stays; the next draw erases nothing.
  area.hidden.store(false);
}

}  // namespace quarrytide
