// Texts of lengths of time and of ages ("3 days", "less than a minute ago"), local dates and
// times of day, and the per-thread next-change mark through which a text built from the
// current time tells when it will read differently. Ages count calendar units in the local
// time zone (`TZ` when set), truncated to minutes. Every function here returns text and never
// fails; all are pure apart from the calling thread's mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.hpp"

namespace quarrytide {

// A calendar amount of time; shown by its largest non-zero unit.
struct Span {
  std::int64_t years = 0;
  std::int64_t months = 0;
  std::int64_t days = 0;
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
};

// The first non-zero unit in the order years to seconds ("year", "month", "day", "hour",
// "minute", "second") with the magnitude of its count; 0 seconds when none is.
struct SpanUnit {
  std::string_view unit;
  std::int64_t count = 0;
  bool operator==(const SpanUnit&) const = default;
};
SpanUnit largest_span_unit(const Span& span);

// `fmt-span` of the largest unit.
std::string display_span(const Span& span);

// Whole seconds spread over days of 24 hours, hours, minutes and seconds.
Span seconds_span(std::uint64_t seconds);

// `display_span` of `seconds_span`: "59 seconds", "1 minute", "11 days".
std::string format_seconds_span(std::uint64_t seconds);

// How long ago `then` was, as the bare phrase ("3 days", "less than a minute", "a long time"),
// for messages that put the age into a sentence of their own; lowers the next-change mark.
std::string span_between(Timestamp then, Timestamp now);

namespace age {
struct UnderAMinute {};
struct Long {};
struct Ago {
  std::string span;
};
}  // namespace age
using Age = std::variant<age::UnderAMinute, age::Long, age::Ago>;

// How long ago `then` was in calendar units of the local zone, truncated to minutes: under a
// minute (also for a `then` in the future), a long time (outside the calendar's range), or the
// span. Lowers the next-change mark to the instant at which the answer's text changes.
std::variant<age::UnderAMinute, age::Long, Span> calendar_age(Timestamp then, Timestamp now);

std::string display_age(const Age& value);

// `span_between` in the ago form: "3 days ago", "less than a minute ago".
std::string format_age_text(Timestamp then, Timestamp now);

// "2026-10-01 12:00" in the local zone.
std::string format_local_minute(Timestamp instant);

// A saved log line for display: "HH:MM:SS text" in the local zone when the line has a time,
// else the text alone.
std::string format_local_time_of_day(std::optional<Timestamp> at, std::string_view text);

// The calling thread's next-change mark: empty when the thread starts.
[[nodiscard]] std::optional<Timestamp> next_change_mark();
void set_next_change_mark(std::optional<Timestamp> mark);
// Takes `instant` when the mark is empty or later.
void lower_next_change_mark(Timestamp instant);

}  // namespace quarrytide
