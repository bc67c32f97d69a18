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

#include "clock.hpp"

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

// `fmt-span` of the first non-zero unit (years to seconds), or of 0 seconds.
std::string display_span(const Span& span);

// Whole seconds spread over days of 24 hours, hours, minutes and seconds; the largest shown.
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

std::string display_age(const Age& value);

// `span_between` in the ago form: "3 days ago", "less than a minute ago".
std::string format_age_text(Timestamp then, Timestamp now);

// "2026-10-01 12:00" in the local zone.
std::string format_local_minute(Timestamp instant);

// A saved log line for display: "HH:MM:SS text" in the local zone when the line has a time,
// else the text alone.
std::string format_local_time_of_day(std::optional<Timestamp> at, std::string_view text);

// The calling thread's next-change mark: empty when the thread starts.
std::optional<Timestamp> next_change_mark();
void set_next_change_mark(std::optional<Timestamp> mark);
// Takes `instant` when the mark is empty or later.
void lower_next_change_mark(Timestamp instant);

}  // namespace quarrytide
