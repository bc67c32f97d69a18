/*
 * Converts between Unix seconds and proleptic Gregorian dates with pure arithmetic that counts
 * days from a March-based year, and between instants and local time through localtime_r and
 * mktime. unix_from_local resolves repeated and skipped local times by probing the zone's offsets
 * a day either side, and the month and day shifts work on civil fields without any zone.
 */
#include "base/civil_time.hpp"

#include <ctime>
#include <limits>

namespace quarrytide {

namespace {

bool leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Rounds toward negative infinity: floor_div(-1, 86400) is -1, so one second before 1970 falls on
// 1969-12-31.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The local zone's offset from UTC in seconds at an instant.
std::optional<std::int64_t> local_offset(std::int64_t seconds) {
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // A null return means the C library cannot break the instant down.
  if (localtime_r(&time, &parts) == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(parts.tm_gmtoff);
}

}  // namespace

int days_in_month(std::int64_t year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Takes month 1 to 12 as an index; valid_date tests that range before calling.
  return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

bool valid_date(std::int64_t year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// Howard Hinnant's days-from-civil algorithm.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // Counts years from March so a leap day ends the year. Trace for 1970-01-01: year 1969, era 4,
  // year of era 369, day of year 306, day of era 135080; 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  std::int64_t era = floor_div(year, 400);
  std::int64_t year_of_era = year - era * 400;
  std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::int64_t unix_from_civil(const CivilDateTime& civil) {
  return days_from_civil(civil.year, civil.month, civil.day) * 86400 + civil.hour * 3600 +
         civil.minute * 60 + civil.second;
}

CivilDateTime civil_from_unix(std::int64_t seconds) {
  std::int64_t days = floor_div(seconds, 86400);
  // Always 0 to 86399, as days is floored.
  std::int64_t rest = seconds - days * 86400;
  days += 719468;
  std::int64_t era = floor_div(days, 146097);
  std::int64_t day_of_era = days - era * 146097;
  std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  std::int64_t mp = (5 * day_of_year + 2) / 153;
  CivilDateTime civil;
  civil.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  civil.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  civil.year = year_of_era + era * 400 + (civil.month <= 2 ? 1 : 0);
  civil.hour = static_cast<int>(rest / 3600);
  civil.minute = static_cast<int>(rest % 3600 / 60);
  civil.second = static_cast<int>(rest % 60);
  return civil;
}

std::optional<CivilDateTime> local_civil(std::int64_t seconds) {
  if (seconds < std::numeric_limits<std::time_t>::min() ||
      seconds > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  // localtime_r need not look at TZ again; tzset makes a changed TZ count.
  tzset();
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (localtime_r(&time, &parts) == nullptr) return std::nullopt;
  return CivilDateTime{std::int64_t{parts.tm_year} + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::optional<std::int64_t> unix_from_local(const CivilDateTime& civil) {
  // tm_year is an int counted from 1900.
  if (civil.year - 1900 < std::numeric_limits<int>::min() ||
      civil.year - 1900 > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = static_cast<int>(civil.year - 1900);
  parts.tm_mon = civil.month - 1;
  parts.tm_mday = civil.day;
  parts.tm_hour = civil.hour;
  parts.tm_min = civil.minute;
  parts.tm_sec = civil.second;
  // Lets mktime choose whether daylight saving applies.
  parts.tm_isdst = -1;
  // mktime's -1 is also a valid instant; an untouched weekday tells a failure apart.
  parts.tm_wday = -1;
  std::time_t time = mktime(&parts);
  if (parts.tm_wday == -1) return std::nullopt;
  const bool normal = valid_date(civil.year, civil.month, civil.day) && civil.hour >= 0 && civil.hour < 24 &&
                      civil.minute >= 0 && civil.minute < 60 && civil.second >= 0 && civil.second < 60;
  // Out-of-range fields are left to mktime's normalising, whose result is returned as is.
  if (!normal) return static_cast<std::int64_t>(time);
  // mktime leaves a repeated or skipped time to the library. The offsets in force a day either
  // side give the readings: of those that show this civil time, the earliest; when none does
  // (a skipped time), the latest, which lies after the change.
  const std::int64_t naive = unix_from_civil(civil);
  std::optional<std::int64_t> earliest_valid;
  std::int64_t latest = static_cast<std::int64_t>(time);
  bool latest_set = false;
  // Probes the offsets in force a day before and a day after, and the one mktime settled on.
  for (std::int64_t probe : {naive - 86400, naive + 86400, static_cast<std::int64_t>(time)}) {
    const auto offset = local_offset(probe);
    if (!offset) continue;
    const std::int64_t candidate = naive - *offset;
    // A candidate counts only when reading it back locally gives exactly this civil time.
    if (local_civil(candidate) == civil) {
      if (!earliest_valid || candidate < *earliest_valid) earliest_valid = candidate;
    }
    if (!latest_set || candidate > latest) latest = candidate;
    latest_set = true;
  }
  if (earliest_valid) return earliest_valid;
  return latest;
}

CivilDateTime add_civil_months(CivilDateTime civil, std::int64_t months) {
  // Months counted from year 0: 2024-01-31 plus one gives index 24289, so year 2024 and month 2,
  // and the day clamps to 29.
  std::int64_t index = civil.year * 12 + (civil.month - 1) + months;
  civil.year = floor_div(index, 12);
  civil.month = static_cast<int>(index - civil.year * 12) + 1;
  int last = days_in_month(civil.year, civil.month);
  if (civil.day > last) civil.day = last;
  return civil;
}

CivilDateTime add_civil_days(CivilDateTime civil, std::int64_t days) {
  // Goes through midnight UTC of the target day and restores the time of day, so no zone is
  // consulted.
  auto moved = civil_from_unix((days_from_civil(civil.year, civil.month, civil.day) + days) * 86400);
  moved.hour = civil.hour;
  moved.minute = civil.minute;
  moved.second = civil.second;
  return moved;
}

}  // namespace quarrytide
