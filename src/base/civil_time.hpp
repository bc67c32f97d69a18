// Civil dates and times: proleptic Gregorian arithmetic in UTC, and the local time zone through
// the C library (the zone `TZ` names when set, else the system's; re-read at every call).
// Thread-safe: only the re-entrant C functions are used.
#pragma once

#include <cstdint>
#include <optional>

namespace quarrytide {

struct CivilDateTime {
  std::int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

int days_in_month(std::int64_t year, int month);
bool valid_date(std::int64_t year, int month, int day);

std::int64_t days_from_civil(std::int64_t year, int month, int day);
std::int64_t unix_from_civil(const CivilDateTime& civil);
CivilDateTime civil_from_unix(std::int64_t seconds);

// The local date and time of an instant; nothing when the C library cannot represent it.
[[nodiscard]] std::optional<CivilDateTime> local_civil(std::int64_t seconds);

// The instant of a local date and time; nothing when it cannot be represented. A time that a
// clock change repeats is its earlier instant, one that a change skips is read with the offset
// in force before the change, which gives the later of its two readings.
[[nodiscard]] std::optional<std::int64_t> unix_from_local(const CivilDateTime& civil);

// The local date and time moved by whole months, the day clamped to the month's last day.
CivilDateTime add_civil_months(CivilDateTime civil, std::int64_t months);

// The local date and time moved by whole days.
CivilDateTime add_civil_days(CivilDateTime civil, std::int64_t days);

}  // namespace quarrytide
