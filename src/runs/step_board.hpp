// The terminal's board helpers and the step board of the commands install, uninstall and
// update: status glyphs and the shared spinner, board lines from log texts, the process-wide
// step board with the hooks it offers the log sink (lines, progress, questions), the tickers
// that turn the spinner four times a second, and the yes-or-no question.
//
// The step board is one process-wide record under its own lock. Lock order: the `BoardHooks`
// lock, the step board lock, the live-area lock, the standard output lock. The tickers hold the
// process signal's mutex only around their wait, and never together with the board lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.hpp"
#include "runs/board_text.hpp"

namespace quarrytide {

// The state a glyph shows; the first three are the levels.
enum class GlyphState : std::uint8_t { Success = 0, Warning = 1, Failure = 2, Waiting = 3, Running = 4 };

// "●" in green, yellow, red or dim, or the dim spinner frame; bare when colour is off.
std::string colored_status_glyph(GlyphState state);

// The process-wide spinner counter, advanced by each ticker step.
std::atomic<std::uint64_t>& spinner_tick();

// ◐ ◓ ◑ ◒, by the counter modulo 4.
std::string_view spinner_frame();

// A board line of a log text: the glyph of the level and the first line; further lines become
// sub-lines, and those that start with a green, yellow or red circle emoji become status
// lines under the preceding plain further line.
BoardLine format_board_line(LogLevel level, std::string_view text);

// The drawn board: "quarrytide: <title>" (the name in bold with colour), then the tree.
std::vector<std::string> print_step_result(std::string_view title, const std::vector<BoardLine>& lines);

struct CurrentStep {
  std::string text;                // what the step is doing
  std::vector<BoardLine> notes{};  // lines printed while it runs
  std::optional<std::string> result{};  // the text of its finished line, when the step set one
};

struct StepBoard {
  std::string title;
  std::vector<BoardLine> finished{};
  std::optional<CurrentStep> current{};
  std::optional<std::string> detail{};
  bool failed = false;  // some step ended with an error (and showed it)
};

// Stores a new board (replacing one left over) and its hooks.
void open_step_board(std::string title);

// Removes the hooks, then takes the board out; nothing when none was open.
std::optional<StepBoard> close_step_board();

// Runs `change` on the board under its lock when a board is open, then redraws. Returns
// whether a board was open.
bool change_step_board(const std::function<void(StepBoard&)>& change);

// Makes `text` the current step (a step still current is dropped without a line).
void begin_board_step(StepBoard& board, std::string text);

// Ends the current step: a red line "text: error" on an error, else a green line of the result
// or the past text, or its first note; its notes go under the line.
void finish_board_step(StepBoard& board, std::optional<std::string_view> error,
                       std::string_view past_text);

// Draws the board into the live area; nothing when no board is open.
void redraw_step_board();

// The hooks: a log line, a progress update, a question.
void print_board_line_locked(LogLevel level, std::string_view text);
void redraw_step_board_locked(const ProgressUpdate& update);
[[nodiscard]] std::expected<bool, int> ask_yes_no(std::string_view question);

// Whether an answer means yes: exactly "y" or "Y" once white space is trimmed.
bool is_yes_answer(std::string_view answer);

// Whether a question can be asked: standard input and standard error are terminals.
bool can_prompt();

// A yes-or-no question on the terminal; no without asking when it cannot be asked (`can_prompt`).
// While a step board is shown, the board asks the short question.
[[nodiscard]] std::expected<bool, int> prompt_yes_no(std::string_view question,
                                                     std::string_view short_question);

// What a command that used the step board ended with: its outcome byte, or its error's text
// with its causes.
using BoardOutcome = std::expected<std::uint8_t, std::string>;

// The outcome byte (2 on an error); an error that no step showed becomes a red line.
std::uint8_t push_board_note(StepBoard& board, const BoardOutcome& outcome);

// Prints the finished board above the live area and empties the area.
void print_final_step_board(const StepBoard& board);

// Thread body: turns the spinner and redraws the step board every 250 ms, until no board is
// open or `stop` is requested (which ends the tick's wait at once).
void board_ticker(std::stop_token stop = {});

// Thread body: turns the spinner and calls `render` every 250 ms while `state` lives and `stop`
// (the process's) is not requested; a stop still gets one last tick.
void run_board_ticker(std::weak_ptr<void> state, const std::function<void()>& render, std::stop_token stop);

// The progress record of a step when there is no live area (JSON readers only).
void display_colored_status(std::string_view collection, std::string_view doing,
                            std::string_view progress_text, double fraction);

}  // namespace quarrytide
