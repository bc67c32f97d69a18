#include "base/cron.hpp"

#include <algorithm>
#include <bit>
#include <ctime>
#include <limits>
#include <vector>

#include "base/civil_time.hpp"
#include "base/utf8_text.hpp"

namespace quarrytide {

namespace {

constexpr std::string_view month_names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::string_view weekday_names[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct Preset {
  std::string_view name;
  std::string_view fields;
};
constexpr Preset presets[] = {
    {"@hourly", "0 * * * *"},  {"@daily", "0 0 * * *"},   {"@weekly", "0 0 * * 0"},
    {"@monthly", "0 0 1 * *"}, {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"},
};

constexpr int search_days = 2928;
constexpr int last_year = 9999;
constexpr std::int64_t seconds_per_day = 86'400;

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t before = at;
    const auto code = detail::decode_utf8(text, at);
    if (!code) {
      at = before + 1;
    } else if (is_white_space(*code)) {
      if (before > start) fields.push_back(text.substr(start, before - start));
      start = at;
    }
  }
  if (text.size() > start) fields.push_back(text.substr(start));
  return fields;
}

// A decimal number with an optional leading "+": digits only, not empty, at most `limit`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t limit) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const auto add = static_cast<std::uint64_t>(digit - '0');
    if (value > (limit - add) / 10) return std::nullopt;
    value = value * 10 + add;
  }
  return value;
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (ascii_lower(left[i]) != ascii_lower(right[i])) return false;
  }
  return true;
}

std::expected<std::uint64_t, CronFieldFault> parse_cron_element(std::string_view element, std::uint8_t lowest,
                                                                std::uint8_t highest,
                                                                std::span<const std::string_view> names) {
  const auto malformed = std::unexpected(CronFieldFault{});
  std::string_view range = element;
  std::uint64_t step = 1;
  if (const auto slash = element.find('/'); slash != std::string_view::npos) {
    range = element.substr(0, slash);
    const auto parsed = parse_decimal(element.substr(slash + 1), std::numeric_limits<std::uint64_t>::max());
    if (!parsed || *parsed < 1) return malformed;
    step = *parsed;
  }
  std::uint8_t start = lowest;
  std::uint8_t end = highest;
  if (range != "*") {
    if (const auto dash = range.find('-'); dash != std::string_view::npos) {
      const auto first = cron_name_value(range.substr(0, dash), names, lowest, highest);
      if (!first) return std::unexpected(first.error());
      const auto second = cron_name_value(range.substr(dash + 1), names, lowest, highest);
      if (!second) return std::unexpected(second.error());
      start = *first;
      end = *second;
    } else {
      const auto value = cron_name_value(range, names, lowest, highest);
      if (!value) return std::unexpected(value.error());
      start = *value;
      end = step >= 2 ? highest : *value;
    }
  }
  if (end < start) return malformed;
  std::uint64_t set = 0;
  for (std::uint64_t value = start;; value += step) {
    set |= std::uint64_t{1} << value;
    if (end - value < step) return set;
  }
}

// Whether any month of the set has any day of the set (the 29th of February counts: leap years
// have it).
bool some_month_has_a_day(std::uint64_t months, std::uint64_t days) {
  constexpr int longest[] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    if ((months >> month & 1) == 0) continue;
    if ((days & ((std::uint64_t{1} << (longest[month] + 1)) - 1)) != 0) return true;
  }
  return false;
}

// 0 for Sunday; 1970-01-01 was a Thursday.
unsigned weekday_from_days(std::int64_t days) {
  return static_cast<unsigned>(((days % 7) + 11) % 7);
}

// The zone's offset from UTC, in seconds, at an instant.
std::optional<std::int64_t> utc_offset_at(std::int64_t instant) {
  const auto seconds = static_cast<std::time_t>(instant);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return local.tm_gmtoff;
}

// The instant of a local time, given as seconds since 1970-01-01 00:00 of the local calendar.
// The candidate offsets are those in force a day before and a day after; a candidate holds when
// the zone has that offset at the instant it gives.
std::optional<std::int64_t> instant_of_local_time(std::int64_t local_seconds) {
  const auto before = utc_offset_at(local_seconds - seconds_per_day);
  const auto after = utc_offset_at(local_seconds + seconds_per_day);
  if (!before || !after) return std::nullopt;
  std::optional<std::int64_t> earliest;
  for (std::int64_t offset : {*before, *after}) {
    const std::int64_t candidate = local_seconds - offset;
    if (utc_offset_at(candidate) == offset && (!earliest || candidate < *earliest)) earliest = candidate;
  }
  // No candidate holds inside a gap: the time is read with the offset from before the change.
  return earliest ? earliest : local_seconds - *before;
}

// The local time (as seconds since 1970-01-01 00:00 of the local calendar) before which every
// local minute of the day of `after` lies before `after`: its local time, moved back by how far the
// clock moved forward over the day before it (a local time skipped by a change fires after it).
// The hours before it are passed over without asking the zone, so that a schedule of every
// minute late in the day asks it for one hour, not for every hour since midnight. Nothing is
// passed over when the zone cannot be read.
std::int64_t first_hours_passed(std::int64_t after_local, std::int64_t after_seconds) {
  const auto now = utc_offset_at(after_seconds);
  if (!now) return std::numeric_limits<std::int64_t>::min();
  std::int64_t lowest = *now;
  for (std::int64_t back : {seconds_per_day, 2 * seconds_per_day}) {
    const auto earlier = utc_offset_at(after_seconds - back);
    if (!earlier) return std::numeric_limits<std::int64_t>::min();
    lowest = std::min(lowest, *earlier);
  }
  return after_local - (*now - lowest);
}

bool day_matches(const CronSchedule& schedule, const CivilDateTime& date, unsigned weekday) {
  if ((schedule.months >> date.month & 1) == 0) return false;
  const bool day = (schedule.days >> date.day & 1) != 0;
  const bool week = (schedule.weekdays >> weekday & 1) != 0;
  return schedule.both_days_restricted ? day || week : day && week;
}

}  // namespace

std::expected<std::uint8_t, CronFieldFault> cron_name_value(std::string_view text,
                                                            std::span<const std::string_view> names,
                                                            std::uint8_t lowest, std::uint8_t highest) {
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (equals_ignoring_ascii_case(text, names[index])) return static_cast<std::uint8_t>(index + lowest);
  }
  const auto value = parse_decimal(text, std::numeric_limits<std::uint8_t>::max());
  if (value && *value >= lowest && *value <= highest) return static_cast<std::uint8_t>(*value);
  // A number too large even to read is out of bounds as well.
  const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  const bool number = !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  return std::unexpected(CronFieldFault{.out_of_bounds = number ? text : std::string_view{}});
}

std::expected<std::uint64_t, CronFieldFault> parse_cron_field(std::string_view text, std::uint8_t lowest,
                                                              std::uint8_t highest,
                                                              std::span<const std::string_view> names) {
  std::uint64_t set = 0;
  while (true) {
    const auto comma = text.find(',');
    const auto element = parse_cron_element(text.substr(0, comma), lowest, highest, names);
    if (!element) return element;
    set |= *element;
    if (comma == std::string_view::npos) return set;
    text.remove_prefix(comma + 1);
  }
}

std::expected<CronSchedule, SettingsError> parse_cron(std::string_view text) {
  const auto no_schedule = [&] {
    return std::unexpected(SettingsError{SettingsError::NoSchedule{std::string(text)}});
  };
  std::string_view trimmed = trim_white_space(text);
  for (const auto& preset : presets) {
    if (trimmed == preset.name) trimmed = preset.fields;
  }
  const auto fields = split_white_space(trimmed);
  if (fields.size() != 5) return no_schedule();
  struct Field {
    std::string_view name;  // the catalog's name of the field
    std::uint8_t lowest;
    std::uint8_t highest;
    std::span<const std::string_view> names;
  };
  const Field shapes[] = {{"minute", 0, 59, {}},
                          {"hour", 0, 23, {}},
                          {"day", 1, 31, {}},
                          {"month", 1, 12, month_names},
                          {"weekday", 0, 7, weekday_names}};
  std::uint64_t sets[5] = {};
  std::optional<SettingsError> malformed;
  for (std::size_t index = 0; index < 5; ++index) {
    const Field& shape = shapes[index];
    const auto set = parse_cron_field(fields[index], shape.lowest, shape.highest, shape.names);
    if (set) {
      sets[index] = *set;
    } else if (!set.error().out_of_bounds.empty()) {
      // A number past a field's bounds is named with the field, even where a later field is
      // malformed too: it is the likelier slip.
      return std::unexpected(SettingsError{SettingsError::CronField{.field = std::string(shape.name),
                                                                    .value = std::string(set.error().out_of_bounds),
                                                                    .lowest = shape.lowest,
                                                                    .highest = shape.highest}});
    } else if (!malformed) {
      malformed = SettingsError{SettingsError::NoSchedule{std::string(text)}};
    }
  }
  if (malformed) return std::unexpected(std::move(*malformed));
  constexpr std::uint64_t sunday_as_seven = std::uint64_t{1} << 7;
  const CronSchedule schedule{
      .minutes = sets[0],
      .hours = sets[1],
      .days = sets[2],
      .months = sets[3],
      .weekdays = (sets[4] & ~sunday_as_seven) | ((sets[4] & sunday_as_seven) != 0 ? 1 : 0),
      .both_days_restricted = !fields[2].starts_with('*') && !fields[4].starts_with('*'),
  };
  // With both day fields restricted the weekday alone can match, and every weekday comes round.
  if (!schedule.both_days_restricted && !some_month_has_a_day(schedule.months, schedule.days)) {
    return std::unexpected(SettingsError{SettingsError::NeverFires{std::string(text)}});
  }
  return schedule;
}

std::expected<std::optional<CronSchedule>, SettingsError> read_cron_setting(
    const Setting& setting, std::span<const ProfileEnv* const> profiles) {
  const auto text = read_setting(setting, profiles);
  if (!text) return std::nullopt;
  auto schedule = parse_cron(*text);
  if (!schedule) {
    return std::unexpected(SettingsError{
        SettingsError::Invalid{std::string(setting.name), settings_cause(SettingsCause{std::move(schedule).error()})}});
  }
  return *schedule;
}

std::optional<Timestamp> next_cron_time(const CronSchedule& schedule, Timestamp after) {
  // The whole second at or before the instant; its nanoseconds share the seconds' sign.
  const std::int64_t whole_second = after.seconds - (after.nanoseconds < 0 ? 1 : 0);
  const auto start = local_civil(whole_second);
  if (!start) return std::nullopt;
  const std::int64_t first_day = days_from_civil(start->year, start->month, start->day);
  const std::int64_t passed_before = first_hours_passed(unix_from_civil(*start), whole_second);

  for (std::int64_t day = first_day; day < first_day + search_days; ++day) {
    const CivilDateTime date = civil_from_unix(day * seconds_per_day);
    if (date.year > last_year) return std::nullopt;
    if (!day_matches(schedule, date, weekday_from_days(day))) continue;
    for (std::uint64_t hours = schedule.hours; hours != 0; hours &= hours - 1) {
      const std::int64_t hour_start = day * seconds_per_day + std::countr_zero(hours) * 3600;
      if (hour_start + 59 * 60 < passed_before) continue;
      // An hour without a clock change has its last minute 59 minutes after its first: its
      // minutes follow from the first one, and an hour that ends by `after` is passed over,
      // so that a schedule of every minute asks the zone twice an hour, not sixty times.
      const auto first = instant_of_local_time(hour_start);
      const auto last = instant_of_local_time(hour_start + 59 * 60);
      const bool even = first && last && *last - *first == 59 * 60;
      if (even && Timestamp{*last, 0} <= after) continue;
      for (std::uint64_t minutes = schedule.minutes; minutes != 0; minutes &= minutes - 1) {
        const int minute = std::countr_zero(minutes);
        const auto instant = even ? std::optional(*first + minute * 60) : instant_of_local_time(hour_start + minute * 60);
        if (instant && Timestamp{*instant, 0} > after) return Timestamp{*instant, 0};
      }
    }
  }
  return std::nullopt;
}

}  // namespace quarrytide
