/*
 * Parses user-written durations into nanoseconds and reads the stall time-out setting with them.
 * `parse_duration_text` trims the text and takes an optional sign. It then hands the rest to the
 * ISO reader when it begins with "P" in either case, and to the friendly reader otherwise. Both
 * readers sum number-times-unit parts in long double; the total is range-checked and rounded to
 * whole nanoseconds. `read_stall_timeout` reads the setting, falls back to "1h", and refuses
 * results that cannot be parsed or are not positive.
 */
#include "base/duration_text.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "base/settings.hpp"
#include "base/utf8_text.hpp"

namespace quarrytide {
namespace {

using Nanoseconds = long double;  // accumulated in floating point, checked against the range

// One second in nanoseconds; every unit below is a multiple of it.
constexpr long double second = 1e9L;

// Reads "12", "1.5", ",5" at `at`; none when there is no digit.
std::optional<long double> read_number(std::string_view text, size_t& at) {
  size_t start = at;
  while (at < text.size() && is_ascii_digit(text[at])) ++at;
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    while (at < text.size() && is_ascii_digit(text[at])) ++at;
  }
  // Reads digits, then optionally one "." or "," and more digits, turning the comma into a point
  // for `std::stold`. So "1,5" reads as 1.5, a lone "." or "," is refused, and `at` is left just
  // after the number.
  std::string number(text.substr(start, at - start));
  for (char& c : number) c = c == ',' ? '.' : c;
  if (number.empty() || number == ".") return std::nullopt;
  return std::stold(number);
}

// Matches a unit name in any letter case against the table. The empty slots of the day row are
// skipped, so a number with no unit, such as "90", is refused.
std::optional<long double> friendly_unit(std::string_view unit) {
  struct Unit { std::string_view names[5]; long double nanoseconds; };
  static constexpr Unit units[] = {
      {{"w", "wk", "wks", "week", "weeks"}, 7 * 86400 * second},
      {{"d", "day", "days", "", ""}, 86400 * second},
      {{"h", "hr", "hrs", "hour", "hours"}, 3600 * second},
      {{"m", "min", "mins", "minute", "minutes"}, 60 * second},
      {{"s", "sec", "secs", "second", "seconds"}, second},
      {{"ms", "msec", "msecs", "millisecond", "milliseconds"}, 1e6L},
      {{"us", "usec", "usecs", "microsecond", "microseconds"}, 1e3L},
      {{"ns", "nsec", "nsecs", "nanosecond", "nanoseconds"}, 1.0L},
  };
  const std::string lowered = ascii_lower(unit);
  for (const auto& entry : units) {
    for (std::string_view name : entry.names) {
      if (!name.empty() && name == lowered) return entry.nanoseconds;
    }
  }
  return std::nullopt;
}

// Reads parts separated by spaces or commas, each a number, optional spaces and a unit in letters:
// "1h, 30m" gives 3600 + 1800 seconds. A comma right after digits is a decimal mark, so "1,5h" is
// one and a half hours. Text with no part at all is refused.
std::optional<Nanoseconds> parse_friendly(std::string_view text) {
  Nanoseconds total = 0;
  size_t at = 0;
  bool any = false;
  while (true) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
    if (at >= text.size()) break;
    auto number = read_number(text, at);
    if (!number) return std::nullopt;
    while (at < text.size() && text[at] == ' ') ++at;
    size_t unit_start = at;
    while (at < text.size() && ((text[at] >= 'a' && text[at] <= 'z') || (text[at] >= 'A' && text[at] <= 'Z'))) ++at;
    auto unit = friendly_unit(text.substr(unit_start, at - unit_start));
    if (!unit) return std::nullopt;
    total += *number * *unit;
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

// "P1DT2H3M4.5S" (after the "P"); weeks as "P2W". Years and months are refused.
std::optional<Nanoseconds> parse_iso(std::string_view text) {
  Nanoseconds total = 0;
  size_t at = 0;
  bool in_time = false, any = false;
  while (at < text.size()) {
    if (ascii_lower(text[at]) == 't') {
      // A single "T" switches from date designators to time designators; a second "T" is refused.
      if (in_time) return std::nullopt;
      in_time = true;
      ++at;
      continue;
    }
    auto number = read_number(text, at);
    // Each number must be followed by a designator, so "P5" is refused.
    if (!number || at >= text.size()) return std::nullopt;
    char designator = ascii_lower(text[at++]);
    long double unit = 0;
    // What a designator means depends on which side of "T" it is on: "m" is minutes only after it,
    // and is refused before it (months), as is "y".
    if (!in_time && designator == 'w') unit = 7 * 86400 * second;
    else if (!in_time && designator == 'd') unit = 86400 * second;
    else if (in_time && designator == 'h') unit = 3600 * second;
    else if (in_time && designator == 'm') unit = 60 * second;
    else if (in_time && designator == 's') unit = second;
    else return std::nullopt;
    total += *number * unit;
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

SettingsError invalid_stall_timeout(SettingsProblem problem) {
  return SettingsError{SettingsError::Invalid{std::string(setting::STALL_TIMEOUT.name), settings_cause({problem})}};
}

}  // namespace

std::optional<std::chrono::nanoseconds> parse_duration_text(std::string_view text) {
  text = trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::optional<Nanoseconds> total =
      ascii_lower(text.front()) == 'p' ? parse_iso(text.substr(1)) : parse_friendly(text);
  // Infinities and totals beyond `int64` nanoseconds (about 292 years) are refused before the
  // cast. The sign is applied afterwards, so "-1.5s" gives -1500000000.
  if (!total || !std::isfinite(*total) || *total > static_cast<long double>(INT64_MAX)) return std::nullopt;
  auto count = static_cast<std::int64_t>(std::llround(*total));
  return std::chrono::nanoseconds(negative ? -count : count);
}

std::expected<std::chrono::nanoseconds, SettingsError> read_stall_timeout() {
  // An absent setting means one hour.
  std::string text = read_setting(setting::STALL_TIMEOUT).value_or("1h");
  auto duration = parse_duration_text(text);
  // Text that is no duration is `NotADuration`; zero and negative durations get their own problem,
  // `NotPositive`, below.
  if (!duration) return std::unexpected(invalid_stall_timeout(SettingsProblem::NotADuration));
  if (duration->count() <= 0) return std::unexpected(invalid_stall_timeout(SettingsProblem::NotPositive));
  return *duration;
}

}  // namespace quarrytide
