// The log sink: the one writer of every log and event line the program prints outside the web
// UI and the prompts. From the process's `StyleFlags` and a record's target it decides whether
// the record is shown, whether it becomes a text line or a JSON line, and where it goes:
// standard output, standard error (rustic's own lines), the live area's progress line, the
// space above the live area, or the step board's line hook. Safe from any thread; never fails.
//
// Lock order of terminal output: the `BoardHooks` lock, the step board's lock, the live-area
// lock, the standard output lock.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarrytide {

// JSON names "INFO", "WARN", "ERROR"; the numbers are the board's glyph states too.
enum class LogLevel : std::uint8_t { Info = 0, Warn = 1, Error = 2 };

std::string_view log_level_name(LogLevel level);

// The source of a record, compared exactly. Any other target is treated like "quarrytide",
// except that only "quarrytide" reaches the step board's line hook.
namespace log_target {
inline constexpr std::string_view quarrytide = "quarrytide";
inline constexpr std::string_view rustic = "rustic";      // context: the profile rustic ran with
inline constexpr std::string_view progress = "progress";  // shown on a live terminal or as JSON
}  // namespace log_target

// What the step board's progress hook is given: the current step's new text, the result text
// of its finished line, or the board's new detail.
struct ProgressUpdate {
  enum class Kind { StepText, StepResult, Detail };
  Kind kind = Kind::StepText;
  std::string text;
};

// The hooks the step board offers while it is shown. The line hook runs under the hooks'
// lock and must not write a log record itself.
struct BoardHooks {
  std::function<void(LogLevel, std::string_view)> line;
  std::function<void(const ProgressUpdate&)> progress;
  // Yes or no, or the error number of a failed write or read.
  std::function<std::expected<bool, int>(std::string_view)> question;
};

// Stores the hooks (a board is shown) or removes them (absent).
void set_board_hooks(std::optional<BoardHooks> hooks);

// A copy of the hooks taken under their lock, for a caller that calls them after releasing it.
[[nodiscard]] std::optional<BoardHooks> copy_board_hooks();

// Shows `text` in the step board's current step (the step's text, its result, or the board's
// detail, as `kind` says) when a step board is shown; nothing otherwise.
void show_step_text(std::string_view text, ProgressUpdate::Kind kind = ProgressUpdate::Kind::StepText);

// Writes one record. `value_json` is the record's structured part as JSON text, as a rule an
// object with the one key "event"; anything but an object (or empty text) is dropped.
void write_log_record(std::string_view target, LogLevel level,
                      std::optional<std::string_view> context, std::string_view text,
                      std::string_view value_json = {});

// The text in yellow for a warning or red for an error when `colour` is on; otherwise, and for
// information always, the text unchanged.
std::string color_warning_error(bool colour, LogLevel level, std::string_view text);

}  // namespace quarrytide
