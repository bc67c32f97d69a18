// Texts of lengths of time and of ages ("3 days", "less than a minute ago"), local dates and
// times of day. An age is built from the current time, so it comes with the instant at which its
// text reads differently, for the view that shows it to be built again then. Ages count calendar
// units in the local time zone (`TZ` when set), truncated to minutes. Every function here is pure
// and never fails.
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

// An age as text, and the instant at which the text changes: none when it never does.
struct AgeText {
  std::string text;
  std::optional<Timestamp> changes_at;
};

// How long ago `then` was, as the bare phrase ("3 days", "less than a minute", "a long time"),
// for messages that put the age into a sentence of their own.
AgeText span_between(Timestamp then, Timestamp now);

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
// span; with the instant at which the answer's text changes (none for a long time).
struct AgeReading {
  std::variant<age::UnderAMinute, age::Long, Span> value;
  std::optional<Timestamp> changes_at;
};
AgeReading calendar_age(Timestamp then, Timestamp now);

std::string display_age(const Age& value);

// `span_between` in the ago form: "3 days ago", "less than a minute ago".
AgeText format_age_text(Timestamp then, Timestamp now);

// "2026-10-01 12:00" in the local zone.
std::string format_local_minute(Timestamp instant);

// A saved log line for display: "HH:MM:SS text" in the local zone when the line has a time,
// else the text alone.
std::string format_local_time_of_day(std::optional<Timestamp> at, std::string_view text);

}  // namespace quarrytide
