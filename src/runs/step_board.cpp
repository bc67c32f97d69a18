/*
 * Draws a live, tree-shaped board of a run's steps on the terminal and routes log lines, progress
 * updates and yes/no questions into it. A single process-wide StepBoard sits in a mutex-guarded
 * slot. open_step_board fills the slot and installs the board hooks, and close_step_board removes
 * the hooks before taking the board out. Each change runs under the slot mutex, and
 * redraw_step_board then renders outside the lock through set_live_lines. A ticker advances a
 * shared spinner counter every tick period and redraws until the board is gone or a stop is
 * requested.
 */
#include "runs/step_board.hpp"

#include <array>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "base/live_area.hpp"
#include "base/log_record_json.hpp"
#include "base/process_signal.hpp"
#include "base/style.hpp"
#include "base/terminal.hpp"
#include "base/utf8_text.hpp"
#include "sys/stream_io.hpp"

namespace quarrytide {

namespace {

constexpr std::string_view dot = "●";
constexpr std::array<std::string_view, 4> spinner_frames{"◐", "◓", "◑", "◒"};
constexpr auto tick_period = std::chrono::milliseconds(250);

struct BoardSlot {
  std::mutex mutex;
  std::optional<StepBoard> board;
};

// The slot is allocated once and never freed, so it stays usable while other statics are torn down
// at exit.
BoardSlot& board_slot() {
  static auto* slot = new BoardSlot();
  return *slot;
}

// This cast relies on GlyphState and LogLevel sharing numbering for the levels; format_board_line
// casts the other way.
LogLevel level_of(GlyphState state) { return static_cast<LogLevel>(state); }

std::string_view drop_carriage_return(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The emoji is stripped from the caller's view when found. The first matching mark wins, and a
// line without one is left untouched.
std::optional<GlyphState> status_emoji(std::string_view& line) {
  static constexpr std::array<std::pair<std::string_view, GlyphState>, 3> emoji{{
      {"\xF0\x9F\x9F\xA2", GlyphState::Success},  // U+1F7E2 green circle
      {"\xF0\x9F\x9F\xA1", GlyphState::Warning},  // U+1F7E1 yellow circle
      {"\xF0\x9F\x94\xB4", GlyphState::Failure},  // U+1F534 red circle
  }};
  for (const auto& [mark, state] : emoji) {
    if (line.starts_with(mark)) {
      line.remove_prefix(mark.size());
      return state;
    }
  }
  return std::nullopt;
}

std::string glyph_line(GlyphState state, std::string_view text) {
  return fmt::format("{} {}", colored_status_glyph(state),
                     color_warning_error(style_flags().colour, level_of(state), text));
}

// The lines the board shows now: the finished ones and the running step with its notes.
std::vector<std::string> drawn_board(const StepBoard& board) {
  // The drawn lines are a copy: the finished lines plus the running step. The running step shows
  // the spinner glyph, takes its notes as children, and gets the board-wide detail as its last
  // child.
  auto lines = board.finished;
  if (board.current) {
    BoardLine running{fmt::format("{} {}", colored_status_glyph(GlyphState::Running),
                                  board.current->text),
                      board.current->notes};
    if (board.detail) running.children.push_back(BoardLine{*board.detail, {}});
    lines.push_back(std::move(running));
  }
  return print_step_result(board.title, lines);
}

void wait_one_tick(const std::stop_token& stop) {
  auto deadline = std::chrono::steady_clock::now() + tick_period;
  // The predicate never asks to stop early, so the wait lasts up to one tick period unless
  // wait_until ends it for the stop token.
  ProcessSignal::instance().wait_until(deadline, stop, [] { return false; });
}

}  // namespace

std::string colored_status_glyph(GlyphState state) {
  // The colour codes are indexed by the GlyphState value, so their order must follow the
  // enumeration. Without colour, the bare glyph is returned.
  static constexpr std::array<int, 5> codes{32, 33, 31, 2, 2};
  // A running state shows the current spinner frame, so each redraw after a tick changes its
  // glyph.
  std::string_view glyph = state == GlyphState::Running ? spinner_frame() : dot;
  if (!style_flags().colour) return std::string(glyph);
  return colored_text(codes[static_cast<std::size_t>(state)], glyph);
}

std::atomic<std::uint64_t>& spinner_tick() {
  static std::atomic<std::uint64_t> tick{0};
  return tick;
}

std::string_view spinner_frame() {
  // A relaxed load is enough, because only the choice of frame depends on the counter.
  return spinner_frames[spinner_tick().load(std::memory_order_relaxed) % spinner_frames.size()];
}

// The first line gets the glyph of the level. Each further line that starts with a status emoji
// becomes a glyph child of the latest plain line, or of the top line if there is none yet. Other
// lines become plain children of the top line. For example, "done\ntotals\n<green circle> 3 ok"
// gives "done" with child "totals", which in turn has the glyph child "3 ok".
BoardLine format_board_line(LogLevel level, std::string_view text) {
  auto end = text.find('\n');
  BoardLine line{glyph_line(static_cast<GlyphState>(level),
                            drop_carriage_return(text.substr(0, end))),
                 {}};
  BoardLine* plain = nullptr;
  while (end != std::string_view::npos) {
    text.remove_prefix(end + 1);
    end = text.find('\n');
    auto further = drop_carriage_return(text.substr(0, end));
    if (auto state = status_emoji(further)) {
      // Blanks and tabs after the emoji are skipped. std::min turns npos into the end, so an
      // all-blank rest gives empty text.
      auto rest = further.substr(std::min(further.size(), further.find_first_not_of(" \t")));
      auto& parent = plain != nullptr ? *plain : line;
      parent.children.push_back(BoardLine{glyph_line(*state, rest), {}});
    } else {
      line.children.push_back(BoardLine{std::string(further), {}});
      // plain points into line.children. Children are only appended to line.children in this
      // branch, where plain is reset right away, and appending to plain's own children leaves it
      // valid.
      plain = &line.children.back();
    }
  }
  return line;
}

std::vector<std::string> print_step_result(std::string_view title,
                                           const std::vector<BoardLine>& lines) {
  // The first row is the bold program name with the title. The tree text from write_tree_prefix is
  // then split into one row per line feed.
  std::vector<std::string> result{fmt::format("{}: {}", bold_text("quarrytide"), title)};
  auto tree = write_tree_prefix(lines);
  std::string_view rest = tree;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    result.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return result;
}

// The board is stored before the hooks are installed, so hook calls after this find it.
void open_step_board(std::string title) {
  {
    auto& slot = board_slot();
    std::lock_guard lock(slot.mutex);
    slot.board = StepBoard{.title = std::move(title)};
  }
  set_board_hooks(BoardHooks{.line = print_board_line_locked,
                             .progress = redraw_step_board_locked,
                             .question = ask_yes_no});
}

// The hooks are removed first so no further line or progress update reaches the board as it is
// taken out. The caller receives the board, for example to print its final frame.
std::optional<StepBoard> close_step_board() {
  set_board_hooks(std::nullopt);
  auto& slot = board_slot();
  std::lock_guard lock(slot.mutex);
  return std::exchange(slot.board, std::nullopt);
}

// This returns false when no board is open. change runs under the non-recursive slot mutex, so it
// must not call anything that locks the slot, such as redraw_step_board.
bool change_step_board(const std::function<void(StepBoard&)>& change) {
  {
    auto& slot = board_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.board) return false;
    change(*slot.board);
  }
  redraw_step_board();
  return true;
}

void begin_board_step(StepBoard& board, std::string text) {
  board.current = CurrentStep{.text = std::move(text)};
}

// Without a running step this does nothing. The step's main line is chosen in order: an error line
// "text: error", which marks the board failed; then an explicit result; then the first note,
// promoted; then past_text. The remaining notes become its children.
void finish_board_step(StepBoard& board, std::optional<std::string_view> error,
                       std::string_view past_text) {
  if (!board.current) return;
  auto step = std::move(*board.current);
  board.current.reset();
  BoardLine line;
  auto notes = std::move(step.notes);
  std::size_t first_note = 0;
  if (error) {
    board.failed = true;
    line = format_board_line(LogLevel::Error, fmt::format("{}: {}", step.text, *error));
  } else if (step.result) {
    line = format_board_line(LogLevel::Info, *step.result);
  } else if (!notes.empty()) {
    line = std::move(notes.front());
    first_note = 1;
  } else {
    line = format_board_line(LogLevel::Info, past_text);
  }
  for (std::size_t i = first_note; i < notes.size(); ++i) line.children.push_back(std::move(notes[i]));
  board.finished.push_back(std::move(line));
}

// The frame is built under the lock and handed to the live area after the lock is released.
void redraw_step_board() {
  std::vector<std::string> lines;
  {
    auto& slot = board_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.board) return;
    lines = drawn_board(*slot.board);
  }
  set_live_lines(std::move(lines));
}

// While a step runs, lines collect as its notes; otherwise they go straight into the finished
// lines.
void print_board_line_locked(LogLevel level, std::string_view text) {
  {
    auto& slot = board_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.board) return;
    auto line = format_board_line(level, text);
    if (slot.board->current) {
      slot.board->current->notes.push_back(std::move(line));
    } else {
      slot.board->finished.push_back(std::move(line));
    }
  }
  redraw_step_board();
}

void redraw_step_board_locked(const ProgressUpdate& update) {
  {
    auto& slot = board_slot();
    std::lock_guard lock(slot.mutex);
    // Updates are dropped when no step is running. Detail is stored on the board, not the step,
    // and finish_board_step leaves it in place.
    if (!slot.board || !slot.board->current) return;
    switch (update.kind) {
      case ProgressUpdate::Kind::StepText: slot.board->current->text = update.text; break;
      case ProgressUpdate::Kind::StepResult: slot.board->current->result = update.text; break;
      case ProgressUpdate::Kind::Detail: slot.board->detail = update.text; break;
    }
  }
  redraw_step_board();
}

// Only "y" or "Y" after trimming counts as yes; "yes" or an empty answer means no.
bool is_yes_answer(std::string_view answer) {
  auto trimmed = trim_ascii_white_space(answer);
  return trimmed == "y" || trimmed == "Y";
}

// The frame shows the finished lines with the question in place of the running step. The slot lock
// is released first. The live-area and output locks are then held across erasing, writing and
// reading, so no redraw can land mid-question. End of input counts as no, and write or read errors
// come back as unexpected.
std::expected<bool, int> ask_yes_no(std::string_view question) {
  std::vector<std::string> rendered;
  {
    auto& slot = board_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.board) {
      auto lines = slot.board->finished;
      auto spinner = style_flags().colour ? colored_text(2, spinner_frame()) : std::string(spinner_frame());
      lines.push_back(BoardLine{fmt::format("{} {} [y/N]", spinner, question), {}});
      rendered = print_step_result(slot.board->title, lines);
    }
  }
  auto& area = live_area();
  std::lock_guard area_lock(area.mutex);
  auto& out = standard_output();
  std::lock_guard out_lock(out.mutex());
  std::string text;
  // ANSI sequences move the cursor up over the previously drawn lines and clear to the end of the
  // screen.
  if (area.drawn > 0) text += fmt::format("\x1b[{}A\x1b[J", area.drawn);
  text += fmt::format("{}", fmt::join(rendered, "\n"));
  text += ' ';
  if (auto written = sys::write_all(out.descriptor(), text); !written) {
    return std::unexpected(written.error());
  }
  auto answer = sys::read_line(standard_input_descriptor());
  if (!answer) return std::unexpected(answer.error());
  // The question frame is recorded as drawn, so the next redraw erases it.
  area.drawn = rendered.size();
  area.lines = std::move(rendered);
  return answer->has_value() && is_yes_answer(**answer);
}

bool can_prompt() {
  // Prompting needs both standard input and standard error to be terminals.
  return sys::is_terminal(standard_input_descriptor()) && sys::is_terminal(standard_error().descriptor());
}

std::expected<bool, int> prompt_yes_no(std::string_view question, std::string_view short_question) {
  // Without a terminal the answer is no, and no question is asked.
  if (!can_prompt()) return false;
  auto hooks = copy_board_hooks();
  // An open board asks the short question inside its frame. Otherwise the live area is hidden
  // while the full question goes to standard error.
  if (hooks && hooks->question) return hooks->question(short_question);
  set_live_area_hidden(true);
  standard_error().write(fmt::format("{} [y/N] ", question));
  auto answer = sys::read_line(standard_input_descriptor());
  set_live_area_hidden(false);
  if (!answer) return std::unexpected(answer.error());
  return answer->has_value() && is_yes_answer(**answer);
}

std::uint8_t push_board_note(StepBoard& board, const BoardOutcome& outcome) {
  // A failed outcome adds its error as a finished line only if no step has failed already, so one
  // failure is not reported twice.
  if (outcome) return *outcome;
  if (!board.failed) board.finished.push_back(format_board_line(LogLevel::Error, outcome.error()));
  return 2;
}

void print_final_step_board(const StepBoard& board) {
  // Only finished lines are drawn; a step still marked running is left out.
  set_live_lines({}, print_step_result(board.title, board.finished));
}

// The board is checked under the lock each round, and the loop ends once it is closed or a stop is
// requested.
void board_ticker(std::stop_token stop) {
  for (;;) {
    if (stop.stop_requested()) return;
    {
      auto& slot = board_slot();
      std::lock_guard lock(slot.mutex);
      if (!slot.board) return;
    }
    wait_one_tick(stop);
    spinner_tick().fetch_add(1, std::memory_order_relaxed);
    redraw_step_board();
  }
}

// The loop lasts as long as the watched state lives. Drawing goes through the caller's render
// rather than the step board.
void run_board_ticker(std::weak_ptr<void> state, const std::function<void()>& render, std::stop_token stop) {
  while (!state.expired() && !stop.stop_requested()) {
    wait_one_tick(stop);
    spinner_tick().fetch_add(1, std::memory_order_relaxed);
    render();
  }
  state.reset();
}

void display_colored_status(std::string_view collection, std::string_view doing,
                            std::string_view progress_text, double fraction) {
  // This emits nothing when the virtual_terminal flag is set. A non-finite fraction is written as
  // a JSON null for percent_done.
  if (style_flags().virtual_terminal) return;
  Json value = {{"doing", doing},
                          {"percent_done", std::isfinite(fraction) ? Json(fraction)
                                                                   : Json(nullptr)}};
  detail::write_log_record_json(log_target::progress, LogLevel::Info, collection,
                                fmt::format("{} {}", doing, progress_text), std::move(value));
}

}  // namespace quarrytide
