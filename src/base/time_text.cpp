/*
 * Turns lengths of time and ages into text. calendar_age first reduces both instants to whole
 * seconds. It then counts whole months and whole days in the local zone by calendar arithmetic,
 * lowering each estimate until its step no longer passes now, and keeps the rest as hours and
 * minutes. Only the largest non-zero unit is shown, and the instant at which that unit grows by
 * one becomes changes_at. Any calendar conversion that fails gives the long-time reading instead
 * of an error.
 */
#include "base/time_text.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/civil_time.hpp"
#include "base/i18n.hpp"

namespace quarrytide {

namespace {

// Seconds rounded down and a fraction of 0 to 999,999,999 nanoseconds.
std::pair<std::int64_t, std::int64_t> floor_parts(Timestamp instant) {
  // A negative fraction borrows one second: seconds -1 with nanoseconds -500,000,000 become -2 and
  // 500,000,000, so the seconds part is rounded toward minus infinity.
  if (instant.nanoseconds < 0) return {instant.seconds - 1, instant.nanoseconds + 1'000'000'000};
  return {instant.seconds, instant.nanoseconds};
}

std::int64_t magnitude(std::int64_t value) { return value < 0 ? -value : value; }

enum class Unit { Year, Month, Day, Hour, Minute };

// Whole months from `then` to `now` (both local), the largest count whose calendar step does
// not pass `now`.
std::optional<std::int64_t> whole_months(const CivilDateTime& then, std::int64_t now_seconds,
                                         const CivilDateTime& now) {
  // The estimate comes from the fields alone and may be one too many. For then 10 Jan 12:00 and
  // now 10 Mar 09:00 it is 2; if then plus two months lands after now, the loop tries 1.
  std::int64_t months = (now.year - then.year) * 12 + (now.month - then.month);
  // There are at most four tries, each one lower. A failed conversion, or no fit within four,
  // gives nullopt, which the caller turns into a long time.
  for (int guard = 0; guard < 4; ++guard, --months) {
    auto at = unix_from_local(add_civil_months(then, months));
    if (!at) return std::nullopt;
    if (*at <= now_seconds) return months < 0 ? 0 : months;
  }
  return std::nullopt;
}

std::optional<std::int64_t> whole_days(const CivilDateTime& base, std::int64_t now_seconds,
                                       const CivilDateTime& now) {
  // The day estimate is taken from the dates alone and counted from base, which already holds the
  // whole months. It is lowered like the months when its step would pass now, as when now's time
  // of day is earlier than base's.
  std::int64_t days = days_from_civil(now.year, now.month, now.day) -
                      days_from_civil(base.year, base.month, base.day);
  for (int guard = 0; guard < 4; ++guard, --days) {
    auto at = unix_from_local(add_civil_days(base, days));
    if (!at) return std::nullopt;
    if (*at <= now_seconds) return days < 0 ? 0 : days;
  }
  return std::nullopt;
}

// Step 6: the instant at which the shown count grows by one, by calendar arithmetic.
std::optional<std::int64_t> next_change(const CivilDateTime& then, std::int64_t then_seconds,
                                        Unit unit, std::int64_t count) {
  switch (unit) {
    // Years and months always step from then itself, so 2 years changes at then plus 36 months.
    case Unit::Year: return unix_from_local(add_civil_months(then, (count + 1) * 12));
    case Unit::Month: return unix_from_local(add_civil_months(then, count + 1));
    // The day case adds to then directly. It is reached only when years and months are both 0, and
    // then then equals the base the days were counted from.
    case Unit::Day: return unix_from_local(add_civil_days(then, count + 1));
    // Hours and minutes are reached only when every larger unit is 0, so they use plain seconds: 5
    // hours changes at then + 21,600 s.
    case Unit::Hour: return then_seconds + (count + 1) * 3600;
    case Unit::Minute: return then_seconds + (count + 1) * 60;
  }
  return std::nullopt;
}

}  // namespace

SpanUnit largest_span_unit(const Span& span) {
  const std::array<SpanUnit, 6> units{{
      {"year", span.years},
      {"month", span.months},
      {"day", span.days},
      {"hour", span.hours},
      {"minute", span.minutes},
      {"second", span.seconds},
  }};
  // The magnitude is returned, so a negative count still reads as a positive number of that unit.
  for (const auto& unit : units) {
    if (unit.count != 0) return {unit.unit, magnitude(unit.count)};
  }
  return {"second", 0};
}

std::string display_span(const Span& span) {
  auto [unit, count] = largest_span_unit(span);
  return message_text_with_args("fmt-span", {{"unit", unit}, {"n", count}});
}

Span seconds_span(std::uint64_t seconds) {
  // Counts stay within 64 bits for every input; no range check is needed.
  Span span;
  // 90,061 seconds gives 1 day, 1 hour, 1 minute and 1 second. Years and months stay 0, so the day
  // count grows without limit.
  span.days = static_cast<std::int64_t>(seconds / 86400);
  span.hours = static_cast<std::int64_t>(seconds % 86400 / 3600);
  span.minutes = static_cast<std::int64_t>(seconds % 3600 / 60);
  span.seconds = static_cast<std::int64_t>(seconds % 60);
  return span;
}

std::string format_seconds_span(std::uint64_t seconds) { return display_span(seconds_span(seconds)); }

AgeReading calendar_age(Timestamp then, Timestamp now) {
  // Whole seconds from here on, `now` lowered by one when its fraction is behind `then`'s, so
  // that the difference is truncated and never counted up. (A nanosecond difference would
  // overflow for instants far apart.)
  auto [then_seconds, then_fraction] = floor_parts(then);
  auto [now_seconds, now_fraction] = floor_parts(now);
  // With then at 10.7 s and now at 70.2 s, now's fraction is behind, so now counts as 69 and
  // elapsed is 59: under a minute, as the true 59.5 s is.
  if (now_fraction < then_fraction) --now_seconds;
  std::int64_t elapsed = 0;
  bool overflow = __builtin_sub_overflow(now_seconds, then_seconds, &elapsed);
  const AgeReading long_ago{age::Long{}, std::nullopt};
  // Overflow with now after then means a gap beyond 64-bit seconds, which reads as a long time.
  // Overflow the other way, or any then in the future, gives a negative elapsed, which reads as
  // under a minute.
  if (overflow && now > then) return long_ago;
  // The text changes one minute after then, when elapsed first reaches 60.
  if (overflow || elapsed < 60) return {age::UnderAMinute{}, then + std::chrono::seconds(60)};
  auto then_local = local_civil(then_seconds);
  auto now_local = local_civil(now_seconds);
  if (!then_local || !now_local) return long_ago;
  auto months = whole_months(*then_local, now_seconds, *now_local);
  if (!months) return long_ago;
  // Days are counted from then plus the whole months, so the varying length of a month never
  // enters the day count.
  auto base = add_civil_months(*then_local, *months);
  auto days = whole_days(base, now_seconds, *now_local);
  if (!days) return long_ago;
  auto day_start = unix_from_local(add_civil_days(base, *days));
  if (!day_start) return long_ago;
  // Hours and minutes come from the seconds since that day's start; leftover seconds are dropped,
  // which truncates the age to minutes.
  std::int64_t rest = now_seconds - *day_start;

  Span span{.years = *months / 12,
            .months = *months % 12,
            .days = *days,
            .hours = rest / 3600,
            .minutes = rest % 3600 / 60};
  const std::array<std::pair<Unit, std::int64_t>, 5> units{{{Unit::Year, span.years},
                                                            {Unit::Month, span.months},
                                                            {Unit::Day, span.days},
                                                            {Unit::Hour, span.hours},
                                                            {Unit::Minute, span.minutes}}};
  AgeReading reading{span, std::nullopt};
  // Only the first non-zero unit sets changes_at, since only it is shown. Then's fraction is kept
  // so that the change falls exactly on the calendar step. If the step cannot be converted,
  // changes_at stays empty.
  for (const auto& [unit, count] : units) {
    if (count == 0) continue;
    if (auto change = next_change(*then_local, then_seconds, unit, count)) {
      reading.changes_at = Timestamp::normalised(*change, then_fraction);
    }
    break;
  }
  return reading;
}

AgeText span_between(Timestamp then, Timestamp now) {
  const AgeReading reading = calendar_age(then, now);
  if (std::holds_alternative<age::UnderAMinute>(reading.value)) {
    return {message_text("fmt-age-under-a-minute"), reading.changes_at};
  }
  if (std::holds_alternative<age::Long>(reading.value)) return {message_text("fmt-age-long"), reading.changes_at};
  return {display_span(std::get<Span>(reading.value)), reading.changes_at};
}

std::string display_age(const Age& value) {
  if (std::holds_alternative<age::UnderAMinute>(value)) return message_text("fmt-age-under-a-minute");
  if (std::holds_alternative<age::Long>(value)) return message_text("fmt-age-long");
  return message_text_with_args("fmt-age-ago", {{"age", std::get<age::Ago>(value).span}});
}

AgeText format_age_text(Timestamp then, Timestamp now) {
  AgeText span = span_between(then, now);
  // The bare span's text is wrapped in the ago message, so both functions share one reading and
  // one change instant.
  return {display_age(age::Ago{std::move(span.text)}), span.changes_at};
}

std::string format_local_minute(Timestamp instant) {
  auto seconds = floor_parts(instant).first;
  auto local = local_civil(seconds);
  // When the local conversion fails, the UTC fields are shown instead, so the function never
  // fails.
  if (!local) local = civil_from_unix(seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local->year, local->month, local->day,
                     local->hour, local->minute);
}

std::string format_local_time_of_day(std::optional<Timestamp> at, std::string_view text) {
  if (!at) return std::string(text);
  auto seconds = floor_parts(*at).first;
  auto local = local_civil(seconds);
  if (!local) local = civil_from_unix(seconds);
  return fmt::format("{:02}:{:02}:{:02} {}", local->hour, local->minute, local->second, text);
}

}  // namespace quarrytide
