// Cron schedules: the five-field texts (and the @ presets) of the backup, prune and check
// schedule settings, and the next local minute at which a schedule fires. Everything here is pure
// apart from reading the process's local time zone and environment; any thread may call it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/settings.hpp"
#include "base/settings_error.hpp"

namespace quarrytide {

// One parsed schedule. Each set is a bit mask: minutes 0-59, hours 0-23, days of the month 1-31,
// months 1-12, weekdays 0-6 with Sunday 0.
struct CronSchedule {
  std::uint64_t minutes = 0;
  std::uint64_t hours = 0;
  std::uint64_t days = 0;
  std::uint64_t months = 0;
  std::uint64_t weekdays = 0;
  // Neither the day nor the weekday field begins with "*": a day then matches when either field
  // does, else when both do.
  bool both_days_restricted = false;

  friend bool operator==(const CronSchedule&, const CronSchedule&) = default;
};

// Reads a schedule text: five fields (minute hour day month weekday) or one of the presets
// "@hourly", "@daily", "@weekly", "@monthly", "@yearly", "@annually". A field holding a number
// outside its bounds is `CronField` (the first such field); a text that is otherwise none of
// these is `NoSchedule` carrying the text exactly as given. A schedule whose days all fall on
// dates no month has (the 30th of February, the 31st of April) is `NeverFires`: when the weekday
// field is also restricted, a day matches when either field does, so such a schedule fires.
[[nodiscard]] std::expected<CronSchedule, SettingsError> parse_cron(std::string_view text);

// How a field is refused: `out_of_bounds` holds the element's value as written when it is a
// number outside the field's bounds, and is empty when the element is malformed.
struct CronFieldFault {
  std::string_view out_of_bounds;
};

// One field: comma-separated elements, each "*", a value or "a-b", optionally followed by
// "/step". Values are numbers or, where the field has names, names (any letter case) that count
// from `lowest`.
[[nodiscard]] std::expected<std::uint64_t, CronFieldFault> parse_cron_field(std::string_view text,
                                                                            std::uint8_t lowest, std::uint8_t highest,
                                                                            std::span<const std::string_view> names);

// One value of a field: a name of the field or a decimal number with an optional "+", within
// the field's bounds.
[[nodiscard]] std::expected<std::uint8_t, CronFieldFault> cron_name_value(std::string_view text,
                                                                          std::span<const std::string_view> names,
                                                                          std::uint8_t lowest, std::uint8_t highest);

// A schedule setting read from profiles (the repository's profile, then the backup profile):
// none when unset; `Invalid` naming the setting, with `NoSchedule` as its cause, when the text is
// no schedule. Such an error means that the schedule cannot be used.
[[nodiscard]] std::expected<std::optional<CronSchedule>, SettingsError> read_cron_setting(
    const Setting& setting, std::span<const ProfileEnv* const> profiles);

// The first instant strictly after `after` at which the schedule fires, in the process's local
// time zone (`TZ` when set, read again at every call), searching 2928 days from the local date of
// `after` and never past the year 9999. A local time that a clock change skips fires at the
// instant it would have had before the change (02:30 in a one-hour spring gap fires at 03:30); a
// local time that a clock change repeats fires once, at its earlier occurrence.
[[nodiscard]] std::optional<Timestamp> next_cron_time(const CronSchedule& schedule, Timestamp after);

}  // namespace quarrytide
