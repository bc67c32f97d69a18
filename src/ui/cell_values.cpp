/*
 * Fills a page's render values for its table cells. A time cell sets "_at", "_title" and "_text"
 * keys under its name; a size cell sets "_bytes" and "_text". Any time text shown is passed to the
 * NextChange, with the moment that text goes stale. Schedule labels and call rows yield their text
 * together with a CSS class. Progress values come from a step's activity, or from an empty one.
 */
#include "ui/cell_values.hpp"

#include <charconv>
#include <limits>

#include "base/byte_size.hpp"
#include "base/i18n.hpp"
#include "base/time_text.hpp"
#include "base/timestamp_text.hpp"
#include "runs/run_texts.hpp"
#include "rustic/cli.hpp"
#include "rustic/error.hpp"
#include "ui/page_texts.hpp"

namespace quarrytide {
namespace {

// Zero, negative and NaN seconds give 0, because !(secs > 0) holds for NaN. 2^64 and above
// saturate. Other values are truncated, so 3.9 gives 3.
std::uint64_t whole_call_seconds(double secs) {
  if (!(secs > 0)) return 0;
  if (secs >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(secs);
}

// "x" with "_at" gives "x_at".
std::string cell_name(std::string_view name, std::string_view suffix) {
  std::string full;
  full.reserve(name.size() + suffix.size());
  full += name;
  full += suffix;
  return full;
}

void set_time_values(RenderValues& values, std::string_view name, Timestamp at, AgeText text, NextChange& changes) {
  changes.lower(text.changes_at);
  values.set(cell_name(name, "_at"), format_rfc3339(at))
      .set(cell_name(name, "_title"), format_local_minute(at))
      .set(cell_name(name, "_text"), std::move(text.text));
}

// All three keys are set, so a text cell fills the same keys as a time cell and no value is left
// from another case.
void set_text_values(RenderValues& values, std::string_view name, std::string text) {
  values.set(cell_name(name, "_at"), std::string())
      .set(cell_name(name, "_title"), std::string())
      .set(cell_name(name, "_text"), std::move(text));
}

}  // namespace

// An error wins over a next time, and a next time over a plain cron. The class is "" unscheduled,
// "failure" unschedulable, and "on" otherwise.
ScheduleLabel schedule_label(const std::string& what, const std::optional<ScheduleInfo>& schedule) {
  if (!schedule) return {message_text_with_args("label-not-scheduled", {{"what", what}}), ""};
  if (schedule->error) {
    return {message_text_with_args("label-unschedulable", {{"what", what}, {"error", *schedule->error}}), "failure"};
  }
  if (schedule->next) {
    return {message_text_with_args("label-scheduled-next",
                                   {{"what", what}, {"cron", schedule->cron}, {"next", format_local_minute(*schedule->next)}}),
            "on"};
  }
  return {message_text_with_args("label-scheduled", {{"what", what}, {"cron", schedule->cron}}), "on"};
}

CallRow call_row(const Call& call) {
  CallRow row{.step = call.step,
              .command = format_rustic_command(call),
              .duration = format_seconds_span(whole_call_seconds(call.secs)),
              .end = "",
              .started = call.started,
              .css_class = "running"};
  if (!call.exit) return row;
  const std::string& exit = *call.exit;
  // Only exactly "0" is success; "00" or "+0" gets the failure class.
  row.css_class = exit.size() == 1 && exit == "0" ? "success" : "failure";
  if (exit.empty()) return row;
  std::string_view digits = exit;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int32_t code = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // One leading "+" is dropped; a second one, as in "++1", keeps the raw text. "+3" shows
  // Ended{3}. "abc", a lone "-" or a value beyond 32 bits is shown as written.
  const bool number = !digits.empty() && digits.front() != '+' && error == std::errc() &&
                      end == digits.data() + digits.size() && !(digits.size() == 1 && digits.front() == '-');
  row.end = number ? display_ended(Ended{code}) : exit;
  return row;
}

void set_time_cell(RenderValues& values, std::string_view name, const LastTime& value, Timestamp now,
                   NextChange& changes) {
  // Any alternative other than past, span, never or unknown is shown as the failure word.
  if (const auto* past = std::get_if<last_time::Past>(&value)) {
    set_time_values(values, name, past->at, format_age_text(past->at, now), changes);
  } else if (const auto* span = std::get_if<last_time::Span>(&value)) {
    set_time_values(values, name, span->at, span_between(span->at, now), changes);
  } else if (std::holds_alternative<last_time::Never>(value)) {
    set_text_values(values, name, message_text("last-never"));
  } else if (std::holds_alternative<last_time::Unknown>(value)) {
    set_text_values(values, name, message_text("label-unknown"));
  } else {
    set_text_values(values, name, display_level_word(ResultLevel::Failure));
  }
}

void set_live_time_cell(RenderValues& values, std::string_view name, const std::optional<Timestamp>& since,
                        const std::string& text, Timestamp now, NextChange& changes) {
  // A running step shows the span from its start; without a start, the given text.
  if (since) {
    set_time_cell(values, name, last_time::Span{*since}, now, changes);
  } else {
    set_text_values(values, name, text);
  }
}

void set_size_cell(RenderValues& values, std::string_view name, std::optional<std::uint64_t> size) {
  // An unknown size leaves "_bytes" empty and shows the unknown label.
  if (!size) {
    values.set(cell_name(name, "_bytes"), std::string()).set(cell_name(name, "_text"), message_text("label-unknown"));
    return;
  }
  values.set(cell_name(name, "_bytes"), std::to_string(*size)).set(cell_name(name, "_text"), byte_size_text(*size));
}

void set_empty_size_cell(RenderValues& values, std::string_view name) {
  values.set(cell_name(name, "_bytes"), std::string()).set(cell_name(name, "_text"), std::string());
}

void set_progress_values(RenderValues& values, const StepActivity* activity) {
  // A null activity shows an empty one, with progress "0" and has_progress false. While stopping,
  // the detail is replaced by the stopping label.
  const StepActivity shown = activity != nullptr ? *activity : StepActivity{};
  values.set("doing_text", shown.doing_text)
      .set("has_progress", shown.progress.has_value())
      .set("progress", std::to_string(shown.progress.value_or(0)))
      .set("detail", shown.stopping ? label_text(PageLabel::Stopping) : shown.detail);
}

}  // namespace quarrytide
