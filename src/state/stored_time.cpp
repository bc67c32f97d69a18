/*
 * Converts instants to and from RFC 3339 text using day counts in a proleptic Gregorian calendar.
 * `stored_time_text` splits a `Timestamp` into a day number and a second of that day, then turns
 * the day into a date through `civil_from_days`. `parse_stored_time` reads each field with
 * `take_digits` and `take_char`, checks their ranges, and turns the date back into days through
 * `days_from_civil`. Both directions count days from 1970-01-01, so they meet at day 0.
 */
#include "state/stored_time.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace quarrytide::detail {

namespace {

constexpr std::int64_t seconds_per_day = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Counts years from March, so February and its leap day end the year, and January and February
  // belong to the year before. For 1970-01-01 the year becomes 1969, the era 4, the year of era
  // 369 and the day of year 306. That gives day of era 135080 and 4 * 146097 + 135080 - 719468 =
  // 0.
  year -= month <= 2;
  // Rounds the era toward minus infinity for negative years, where plain division would round
  // toward zero.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + static_cast<std::int64_t>(day_of_era) - 719'468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Reverses `days_from_civil`. It shifts day 0 to the March-based epoch and splits the count into
// 400-year eras of 146097 days plus a day within the era. From that it recovers the year, the
// March-based day of year and the month, and moves January and February into the following
// calendar year.
Civil civil_from_days(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146'097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {year + (month <= 2), month, day};
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Expects a month from 1 to 12; the parser checks the month before it asks.
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Reads exactly `count` digits at `position`, moving past them.
std::optional<unsigned> take_digits(std::string_view text, std::size_t& position, std::size_t count) {
  // Fails when fewer than `count` characters remain or any of them is not a digit. `position`
  // moves only on success, so "2024-1-05" fails at the month's second character.
  if (text.size() < position + count) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[position + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  position += count;
  return value;
}

bool take_char(std::string_view text, std::size_t& position, char wanted) {
  if (position >= text.size() || text[position] != wanted) return false;
  ++position;
  return true;
}

}  // namespace

std::string stored_time_text(Timestamp instant) {
  // Floor the instant into a day and a non-negative second and nanosecond of it.
  std::int64_t seconds = instant.seconds;
  std::int64_t nanoseconds = instant.nanoseconds;
  // Borrows one second when the nanosecond part is negative, so the printed fraction is never
  // negative.
  if (nanoseconds < 0) {
    --seconds;
    nanoseconds += 1'000'000'000;
  }
  std::int64_t days = seconds / seconds_per_day;
  std::int64_t second_of_day = seconds % seconds_per_day;
  // Integer division rounds toward zero, so one second before the epoch gives day 0 and second -1.
  // This moves it to day -1, second 86399, printed as 1969-12-31T23:59:59Z.
  if (second_of_day < 0) {
    --days;
    second_of_day += seconds_per_day;
  }
  const Civil date = civil_from_days(days);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day,
                                 second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  // Drops trailing zeros: 120000000 nanoseconds prints as ".12", and a whole second gets no
  // fraction.
  if (nanoseconds != 0) {
    std::string fraction = fmt::format("{:09}", nanoseconds);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  text += "Z";
  return text;
}

std::optional<Timestamp> parse_stored_time(std::string_view text) {
  std::size_t at = 0;
  auto year = take_digits(text, at, 4);
  if (!year || !take_char(text, at, '-')) return std::nullopt;
  auto month = take_digits(text, at, 2);
  if (!month || !take_char(text, at, '-')) return std::nullopt;
  auto day = take_digits(text, at, 2);
  if (!day || !(take_char(text, at, 'T') || take_char(text, at, 't'))) return std::nullopt;
  auto hour = take_digits(text, at, 2);
  if (!hour || !take_char(text, at, ':')) return std::nullopt;
  auto minute = take_digits(text, at, 2);
  if (!minute || !take_char(text, at, ':')) return std::nullopt;
  auto second = take_digits(text, at, 2);
  if (!second) return std::nullopt;
  // Checks the fields only after all are read. Second 60 is rejected, and so is February 29 in a
  // year that is not a leap year.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  std::int64_t nanoseconds = 0;
  // Takes one to nine digits and scales them to nanoseconds, so ".5" gives 500000000. A tenth
  // digit or a dot with no digits fails.
  if (take_char(text, at, '.')) {
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (++digits > 9) return std::nullopt;
      nanoseconds = nanoseconds * 10 + (text[at++] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) nanoseconds *= 10;
  }
  std::int64_t offset = 0;
  // UTC adds no offset; this empty branch only consumes the letter.
  if (take_char(text, at, 'Z') || take_char(text, at, 'z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '+' ? 1 : -1;
    auto offset_hours = take_digits(text, at, 2);
    if (!offset_hours || !take_char(text, at, ':')) return std::nullopt;
    auto offset_minutes = take_digits(text, at, 2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    // The offset is subtracted below, so 12:00:00+02:00 reads as 10:00:00 UTC.
    offset = sign * static_cast<std::int64_t>(*offset_hours * 3600 + *offset_minutes * 60);
  } else {
    return std::nullopt;
  }
  // Any text after the offset makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds =
      days_from_civil(*year, *month, *day) * seconds_per_day + *hour * 3600 + *minute * 60 + *second - offset;
  return Timestamp::normalised(seconds, nanoseconds);
}

}  // namespace quarrytide::detail
