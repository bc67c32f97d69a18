/*
 * Routes every log record. `route` picks a destination from the target and the process's style
 * flags. The record then becomes a JSON line (with `json_lines`) or a sanitised text line, and
 * goes to standard error, the progress line, the space above the live area, the board's line hook
 * or standard output. The board hooks live in one process-wide slot under its own mutex. The line
 * hook is called with that mutex held, while `show_step_text` calls a copy of the progress hook
 * after releasing it.
 */
#include "base/log_sink.hpp"

#include <mutex>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/control_text.hpp"
#include "base/i18n.hpp"
#include "base/live_area.hpp"
#include "base/log_record_json.hpp"
#include "base/style.hpp"
#include "base/terminal.hpp"
#include "base/timestamp_text.hpp"
#include "base/utf8_text.hpp"

namespace quarrytide {

namespace {

struct HooksSlot {
  std::mutex mutex;
  std::optional<BoardHooks> hooks;
};

HooksSlot& hooks_slot() {
  static auto* slot = new HooksSlot();
  return *slot;
}

enum class Destination { Dropped, StandardError, ProgressLine, Board, Output };

// A rustic record goes to standard error unless hidden. A progress record goes to the progress
// line on a virtual terminal, to output as JSON, or is dropped. A "quarrytide" record on a virtual
// terminal goes to the board. Anything else, e.g. target "other" on a virtual terminal, goes to
// Output and later above the live area.
Destination route(std::string_view target, const StyleFlags& style) {
  if (target == log_target::rustic) {
    return style.hide_rustic_log ? Destination::Dropped : Destination::StandardError;
  }
  if (target == log_target::progress) {
    if (style.virtual_terminal) return Destination::ProgressLine;
    return style.json_lines ? Destination::Output : Destination::Dropped;
  }
  if (target == log_target::quarrytide && style.virtual_terminal) return Destination::Board;
  return Destination::Output;
}

std::string json_line(std::string_view target, LogLevel level,
                      std::optional<std::string_view> context, std::string_view text,
                      Json value) {
  Json line = Json::object();
  line["timestamp"] = format_rfc3339(SystemClock().clock_now());
  line["level"] = log_level_name(level);
  line["target"] = target;
  line["message"] = text;
  // The context is named "profile" for rustic records and "collection" for every other target.
  if (context) line[target == log_target::rustic ? "profile" : "collection"] = *context;
  // The value's keys are written over the base fields, so a value key "message" replaces the
  // record's text. A value that is not an object adds nothing.
  if (value.is_object()) {
    for (auto& [key, entry] : value.items()) line[key] = std::move(entry);
  }
  return write_json(line);
}

std::string text_line(std::string_view target, LogLevel level,
                      std::optional<std::string_view> context, std::string_view text,
                      bool colour) {
  bool rustic = target == log_target::rustic;
  // rustic's lines are one line each; own records may span lines (notification texts).
  auto safe = printable_text(valid_utf8(text), rustic ? LineFeeds::Replace : LineFeeds::Keep);
  if (!context) {
    // An error keeps the one spelling of its prefix ("error: …"), as the command's last line has it.
    const bool error_line = level == LogLevel::Error && safe.starts_with(message_text_with_args("log-error", {{"error", ""}}));
    return color_warning_error(colour, level, error_line ? safe : upper_case_first(safe));
  }
  auto safe_context = printable_text(valid_utf8(*context), LineFeeds::Replace);
  auto coloured = color_warning_error(colour, level, safe);
  // Only the message is coloured, not the context: "[profile] text" for rustic, "collection: text"
  // otherwise.
  return rustic ? fmt::format("[{}] {}", safe_context, coloured)
                : fmt::format("{}: {}", safe_context, coloured);
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  // Reached only for a value outside the three named levels.
  return "INFO";
}

void set_board_hooks(std::optional<BoardHooks> hooks) {
  auto& slot = hooks_slot();
  std::lock_guard lock(slot.mutex);
  slot.hooks = std::move(hooks);
}

std::optional<BoardHooks> copy_board_hooks() {
  auto& slot = hooks_slot();
  std::lock_guard lock(slot.mutex);
  return slot.hooks;
}

std::string color_warning_error(bool colour, LogLevel level, std::string_view text) {
  if (!colour || level == LogLevel::Info) return std::string(text);
  // The warning colour for Warn, the error colour for Error.
  return colored_text(level == LogLevel::Warn ? 33 : 31, text);
}

void write_log_record(std::string_view target, LogLevel level,
                      std::optional<std::string_view> context, std::string_view text,
                      std::string_view value_json) {
  auto style = style_flags();
  // Checked before parsing, so a dropped record costs no JSON parse.
  if (route(target, style) == Destination::Dropped) return;
  Json value;
  if (style.json_lines && !value_json.empty()) {
    // Parsed only for JSON output, with repeated keys keeping the later value. Unreadable text
    // becomes an empty Json, which json_line ignores as not an object.
    value = parse_json(value_json, RepeatedKeys::LaterWins).value_or(Json());
  }
  detail::write_log_record_json(target, level, context, text, std::move(value));
}

namespace detail {

void write_log_record_json(std::string_view target, LogLevel level,
                           std::optional<std::string_view> context, std::string_view text,
                           Json value) {
  auto style = style_flags();
  auto destination = route(target, style);
  if (destination == Destination::Dropped) return;

  // Board records go to the line hook when one is set. Otherwise the slot lock is released and the
  // record is printed as a text line above the live area.
  if (destination == Destination::Board) {
    auto& slot = hooks_slot();
    std::unique_lock lock(slot.mutex);
    if (slot.hooks && slot.hooks->line) {
      // Runs with the slot lock held, so the hook must not log. The text goes through
      // `printable_text` with its line feeds kept.
      slot.hooks->line(level, printable_text(text, LineFeeds::Keep));
      return;
    }
    lock.unlock();
    print_above_live_area(text_line(target, level, context, text, style.colour));
    return;
  }

  auto line = style.json_lines ? json_line(target, level, context, text, std::move(value))
                               : text_line(target, level, context, text, style.colour);
  switch (destination) {
    case Destination::StandardError: standard_error().write(line + '\n'); break;
    // Replaces the single progress line in place; no newline is added.
    case Destination::ProgressLine: set_progress_line(std::move(line)); break;
    default:
      // Output records sit above the live area on a virtual terminal so the board is not
      // overwritten, else they go straight to standard output.
      if (style.virtual_terminal) {
        print_above_live_area(std::move(line));
      } else {
        standard_output().write(line + '\n');
      }
  }
}

void write_final_error_json(std::string_view text, Json value) {
  auto style = style_flags();
  // Written as a quarrytide Error record without context. As text it is coloured but not
  // capitalised, unlike `text_line`.
  auto line = style.json_lines ? json_line(log_target::quarrytide, LogLevel::Error, std::nullopt, text, std::move(value))
                               : color_warning_error(style.colour, LogLevel::Error,
                                                     printable_text(valid_utf8(text), LineFeeds::Keep));
  standard_error().write(line + '\n');
}

}  // namespace detail

void show_step_text(std::string_view text, ProgressUpdate::Kind kind) {
  // The hooks are copied under their lock and called after it is released.
  auto hooks = copy_board_hooks();
  // Without a shown board or its progress hook the text is dropped.
  if (!hooks || !hooks->progress) return;
  hooks->progress(ProgressUpdate{kind, std::string(text)});
}

}  // namespace quarrytide
