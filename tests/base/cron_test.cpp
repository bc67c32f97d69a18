/*
 * Tests the cron parser and next_cron_time: the bit sets each field parses to, the texts refused
 * and the errors that name them, the wrapping into a settings error, and the next firing both in
 * UTC and across local clock changes. The widest check compares next_cron_time with the day-by-day
 * search kept in `walked`. It does so for many start instants around each offset change of several
 * zones. Each test picks its zone through TZ in a ScopedEnvironment. Because utc and utc_text
 * build and print instants in UTC whatever the zone, every expected firing reads as UTC.
 */
#include "base/cron.hpp"

#include <bit>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/civil_time.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

// Sets bit `value` for each listed value, the form CronSchedule uses for its fields; each value
// must stay within 0–63 for the shift to be defined.
std::uint64_t bits(std::initializer_list<int> values) {
  std::uint64_t set = 0;
  for (int value : values) set |= std::uint64_t{1} << value;
  return set;
}

// Inclusive at both ends: bit_range(1, 5) sets bits 1 to 5, five bits.
std::uint64_t bit_range(int first, int last) {
  std::uint64_t set = 0;
  for (int value = first; value <= last; ++value) set |= std::uint64_t{1} << value;
  return set;
}

// Builds the instant from UTC civil fields, so it does not depend on TZ.
Timestamp utc(int year, int month, int day, int hour = 0, int minute = 0) {
  return Timestamp{unix_from_civil({year, month, day, hour, minute, 0}), 0};
}

// Formats in UTC to the minute; a missing instant reads "none", so a search that finds nothing
// compares as text like any other.
std::string utc_text(std::optional<Timestamp> instant) {
  if (!instant) return "none";
  const CivilDateTime civil = civil_from_unix(instant->seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", civil.year, civil.month, civil.day, civil.hour, civil.minute);
}

// A failed parse is reported but yields a default schedule, so the test goes on instead of
// throwing from value().
CronSchedule parsed(std::string_view text) {
  auto schedule = parse_cron(text);
  EXPECT_TRUE(schedule.has_value()) << text;
  return schedule.value_or(CronSchedule{});
}

// The next `count` firings after `start`, each searched from the one before.
std::vector<std::string> firings(std::string_view text, Timestamp start, int count) {
  const CronSchedule schedule = parsed(text);
  std::vector<std::string> result;
  std::optional<Timestamp> at = start;
  // Stops once a search finds nothing, so the last entry may be "none" and the vector shorter than
  // `count`.
  for (int i = 0; i < count && at; ++i) {
    at = next_cron_time(schedule, *at);
    result.push_back(utc_text(at));
  }
  return result;
}

// The search before it passed over the early hours of the first day: every matching hour of each
// day from local midnight on, the zone asked for the first and last minute of each. The table
// below holds the faster search to it.
namespace walked {

// The zone's offset east of UTC in seconds at an instant, read from localtime_r's tm_gmtoff;
// nullopt when the conversion fails.
std::optional<std::int64_t> offset_at(std::int64_t instant) {
  const auto seconds = static_cast<std::time_t>(instant);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  return local.tm_gmtoff;
}

// Turns local wall-clock seconds into an instant by trying the offsets a day before and a day
// after; a candidate counts only if the zone really has that offset there. When both fit, the
// local time happens twice and the earlier is taken. Take Rome, 02:30 on 29 March 2026: +3600
// gives 01:30 UTC, where the offset is already +7200, and +7200 gives 00:30 UTC, where it is still
// +3600, so neither fits.
std::optional<std::int64_t> instant_of(std::int64_t local_seconds) {
  const auto before = offset_at(local_seconds - 86'400);
  const auto after = offset_at(local_seconds + 86'400);
  if (!before || !after) return std::nullopt;
  std::optional<std::int64_t> earliest;
  for (std::int64_t offset : {*before, *after}) {
    const std::int64_t candidate = local_seconds - offset;
    if (offset_at(candidate) == offset && (!earliest || candidate < *earliest)) earliest = candidate;
  }
  // For a skipped local time, the offset before the change is used, which lands past the jump: the
  // Rome 02:30 above becomes 01:30 UTC, that is 03:30 CEST, as the daylight-saving test expects.
  return earliest ? earliest : local_seconds - *before;
}

std::optional<Timestamp> next_time(const CronSchedule& schedule, Timestamp after) {
  // Floors the instant to its second: a negative nanosecond part comes only with a negative total,
  // so {-1, -500'000'000}, −1.5 s, lies in second −2.
  const auto start = local_civil(after.seconds - (after.nanoseconds < 0 ? 1 : 0));
  if (!start) return std::nullopt;
  const std::int64_t first_day = days_from_civil(start->year, start->month, start->day);
  // The search covers a fixed count of days from the local start day; the year-9999 test relies on
  // the longest wait for 29 February, 2921 days, fitting inside it.
  for (std::int64_t day = first_day; day < first_day + 2928; ++day) {
    const CivilDateTime date = civil_from_unix(day * 86'400);
    if (date.year > 9999) return std::nullopt;
    // Day 0 of the Unix count was a Thursday, weekday 4: (0 + 11) % 7 = 4; the +11 keeps the
    // result non-negative before 1970, where day % 7 goes down to -6.
    const unsigned weekday = static_cast<unsigned>(((day % 7) + 11) % 7);
    const bool day_set = (schedule.days >> date.day & 1) != 0;
    const bool week_set = (schedule.weekdays >> weekday & 1) != 0;
    if ((schedule.months >> date.month & 1) == 0) continue;
    // When both day fields are restricted, either may match; otherwise the unrestricted one is all
    // set, so requiring both comes down to the other.
    if (schedule.both_days_restricted ? !(day_set || week_set) : !(day_set && week_set)) continue;
    // Clearing the lowest set bit each round walks the hours in rising order, and countr_zero
    // names each one.
    for (std::uint64_t hours = schedule.hours; hours != 0; hours &= hours - 1) {
      const std::int64_t hour_start = day * 86'400 + std::countr_zero(hours) * 3600;
      const auto first = instant_of(hour_start);
      const auto last = instant_of(hour_start + 59 * 60);
      // An hour is even when its last minute lies exactly 59 minutes after its first, so no offset
      // change falls inside it; only then may the hour be skipped whole and its minutes be counted
      // from the first.
      const bool even = first && last && *last - *first == 59 * 60;
      if (even && Timestamp{*last, 0} <= after) continue;
      for (std::uint64_t minutes = schedule.minutes; minutes != 0; minutes &= minutes - 1) {
        const int minute = std::countr_zero(minutes);
        // In an uneven hour, such as one in which Lord Howe moves its clock by half an hour, each
        // minute is looked up on its own.
        const auto instant = even ? std::optional(*first + minute * 60) : instant_of(hour_start + minute * 60);
        if (instant && Timestamp{*instant, 0} > after) return Timestamp{*instant, 0};
      }
    }
  }
  return std::nullopt;
}

}  // namespace walked

// The instants around which the zone's offset changes in the year: each day before a change.
std::vector<std::int64_t> change_days(int year) {
  // Samples the offset at noon of each day and records the noon before each difference, so the
  // test can start a day before a change and end two days after it.
  std::vector<std::int64_t> days;
  const std::int64_t first = unix_from_civil({year, 1, 1, 12, 0, 0});
  for (std::int64_t day = 0; day < 366; ++day) {
    if (walked::offset_at(first + day * 86'400) != walked::offset_at(first + (day + 1) * 86'400)) {
      days.push_back(first + day * 86'400);
    }
  }
  return days;
}

TEST(CronNext, FindsWhatTheWalkFromMidnightFindsInEveryZoneAndAcrossItsChanges) {
  ScopedEnvironment environment;
  const char* schedules[] = {"* * * * *",       "*/7 * * * *", "30 2 * * *", "0 * * * *",  "15,45 1-3 * * *",
                             "59 23 * * *",     "0 0 * * 0",   "5 4 1 * *",  "*/20 0-5 * * 1-5", "0 12 13 * 5"};
  // Lord Howe moves its clock by half an hour, Kathmandu keeps a quarter-hour offset, and Apia
  // skipped a whole day at the end of 2011.
  const std::pair<const char*, int> zones[] = {{"UTC", 2026},          {"Europe/Rome", 2026},
                                               {"America/New_York", 2026}, {"Australia/Lord_Howe", 2026},
                                               {"Asia/Kathmandu", 2026},   {"Pacific/Chatham", 2026},
                                               {"Pacific/Apia", 2011}};
  int compared = 0;
  for (const auto& [zone, year] : zones) {
    environment.set("TZ", zone);
    tzset();  // the offsets the test reads itself come from the new TZ
    std::vector<std::int64_t> around = change_days(year);
    // A day with no change, so even UTC, which has no change days, gets starts to compare.
    around.push_back(unix_from_civil({year, 6, 10, 0, 0, 0}));
    for (std::int64_t middle : around) {
      // The odd stride of 97 minutes and 7 seconds moves the start across different minutes and
      // seconds of the hour.
      for (std::int64_t at = middle - 86'400; at < middle + 2 * 86'400; at += 97 * 60 + 7) {
        for (const char* text : schedules) {
          const CronSchedule schedule = parsed(text);
          // Each start is tried as given, aligned to its minute, and one nanosecond past that
          // minute: the instants where "strictly after" decides the result.
          for (const Timestamp start : {Timestamp{at, 0}, Timestamp{at - at % 60, 0}, Timestamp{at - at % 60, 1}}) {
            ASSERT_EQ(next_cron_time(schedule, start), walked::next_time(schedule, start))
                << zone << " " << text << " after " << start.seconds << "." << start.nanoseconds;
            ++compared;
          }
        }
      }
    }
  }
  // Guards against loops that compared too little for the match to mean anything.
  EXPECT_GT(compared, 10'000);
}

TEST(CronParse, FieldsRangesStepsAndNames) {
  struct Case {
    const char* label;
    const char* text;
    CronSchedule want;
  };
  const std::uint64_t every_minute = bit_range(0, 59);
  const std::uint64_t every_hour = bit_range(0, 23);
  const std::uint64_t every_day = bit_range(1, 31);
  const std::uint64_t every_month = bit_range(1, 12);
  const std::uint64_t every_weekday = bit_range(0, 6);
  // A single value with a step runs to the field's end (5, 25, 45), and a step that fits 64 bits
  // is accepted. A day field written from a star does not count as restricted, so its weekday must
  // match as well. No-break and ideographic spaces separate fields like blanks do.
  const Case cases[] = {
      {"star with step", "*/15 * * * *", {bits({0, 15, 30, 45}), every_hour, every_day, every_month, every_weekday, false}},
      {"value with step runs to the end", "5/20 * * * *",
       {bits({5, 25, 45}), every_hour, every_day, every_month, every_weekday, false}},
      {"range with step", "10-40/10 * * * *",
       {bits({10, 20, 30, 40}), every_hour, every_day, every_month, every_weekday, false}},
      {"value with step 1 stays alone", "7/1 * * * *", {bits({7}), every_hour, every_day, every_month, every_weekday, false}},
      {"list and plus signs", "+5,1-2 +3/+12 * * *",
       {bits({1, 2, 5}), bits({3, 15}), every_day, every_month, every_weekday, false}},
      {"step as large as 64 bits allow", "3/18446744073709551615 * * * *",
       {bits({3}), every_hour, every_day, every_month, every_weekday, false}},
      {"weekday 7 is Sunday", "0 0 * * 7", {bits({0}), bits({0}), every_day, every_month, bits({0}), false}},
      {"weekday names in any case", "0 0 * * sun,MON,Tue", {bits({0}), bits({0}), every_day, every_month, bits({0, 1, 2}), false}},
      {"weekday name range", "0 0 * * mon-fri", {bits({0}), bits({0}), every_day, every_month, bit_range(1, 5), false}},
      {"month names", "0 0 1 jan,Dec *", {bits({0}), bits({0}), bits({1}), bits({1, 12}), every_weekday, false}},
      {"day and weekday restricted", "0 0 1 * mon", {bits({0}), bits({0}), bits({1}), every_month, bits({1}), true}},
      {"day field starting with a star", "0 0 */2 * mon",
       {bits({0}), bits({0}), bits({1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}), every_month, bits({1}), false}},
      {"fields split by any white space", "\t0\u00a00  * *\u3000* \n", {bits({0}), bits({0}), every_day, every_month, every_weekday, false}},
      {"@hourly", "@hourly", {bits({0}), every_hour, every_day, every_month, every_weekday, false}},
      {"@daily with blanks", "  @daily ", {bits({0}), bits({0}), every_day, every_month, every_weekday, false}},
      {"@weekly", "@weekly", {bits({0}), bits({0}), every_day, every_month, bits({0}), false}},
      {"@monthly", "@monthly", {bits({0}), bits({0}), bits({1}), every_month, every_weekday, false}},
      {"@yearly", "@yearly", {bits({0}), bits({0}), bits({1}), bits({1}), every_weekday, false}},
      {"@annually", "@annually", {bits({0}), bits({0}), bits({1}), bits({1}), every_weekday, false}},
  };
  for (const auto& c : cases) {
    const auto schedule = parse_cron(c.text);
    ASSERT_TRUE(schedule.has_value()) << c.label;
    EXPECT_EQ(*schedule, c.want) << c.label;
  }
  // A preset equals the five fields it stands for, and blanks around the fields do not matter.
  EXPECT_EQ(parsed("@daily"), parsed(" 0 0 * * * "));
  EXPECT_EQ(parsed("* * * * *").minutes, every_minute);
}

TEST(CronParse, RefusesWhatIsNoScheduleAndQuotesTheTextAsWritten) {
  // Every text here is refused as no schedule at all, and the error quotes it unchanged, leading
  // and trailing blanks included.
  const char* const texts[] = {
      "@Daily",          // a preset is compared in lower case only: one field
      " 0 0 * * ",       // four fields
      "0 0 * * * *",     // six fields
      "",
      "* * * * fri-mon",  // no wrap-around
      "40-10 * * * *",
      "*/0 * * * *",
      "*/ * * * *",
      "*/+ * * * *",
      "*/-1 * * * *",
      "*/18446744073709551616 * * * *",  // the step does not fit 64 bits
      "1,,2 * * * *",
      "1, * * * *",
      "+ * * * *",
      "-5 * * * *",
      "mon * * * *",      // names belong to their own field only
      "* * * * monday",
      "* * * jan-feb-mar *",
      "0x1 * * * *",
  };
  for (const char* text : texts) {
    const auto schedule = parse_cron(text);
    ASSERT_FALSE(schedule.has_value()) << '"' << text << '"';
    const auto* no_schedule = std::get_if<SettingsError::NoSchedule>(&schedule.error().value);
    ASSERT_NE(no_schedule, nullptr) << text;
    EXPECT_EQ(no_schedule->expr, text);
  }
}

TEST(CronParse, NamesTheFieldValueAndBoundsOfANumberOutOfBounds) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each message names the field, the value as written (a plus sign and a number beyond 64 bits
  // are kept), and the field's bounds.
  const Case cases[] = {
      {"61 3 * * *", "minute 61 is out of 0–59"},
      {"0 24 * * *", "hour 24 is out of 0–23"},
      {"0 3 0 * *", "day of the month 0 is out of 1–31"},
      {"0 3 1-32 * *", "day of the month 32 is out of 1–31"},
      {"0 3 * 13 *", "month 13 is out of 1–12"},
      {"0 3 * jan,0 *", "month 0 is out of 1–12"},
      {"0 3 * * 8", "day of the week 8 is out of 0–7"},
      {"256 * * * *", "minute 256 is out of 0–59"},
      {"+99999999999999999999 * * * *", "minute +99999999999999999999 is out of 0–59"},
      {"0 3 x * 9", "day of the week 9 is out of 0–7"},  // the number outranks a malformed field
      {"0 99 * * 9", "hour 99 is out of 0–23"},          // the first such field
  };
  for (const Case& c : cases) {
    const auto schedule = parse_cron(c.text);
    ASSERT_FALSE(schedule.has_value()) << c.text;
    ASSERT_TRUE(std::holds_alternative<SettingsError::CronField>(schedule.error().value)) << c.text;
    EXPECT_EQ(to_text(schedule.error()), c.message) << c.text;
  }
}

TEST(CronParse, RefusesADayNoMonthHasUnlessTheWeekdayCanMatch) {
  // In each text, no month of the set has the named day: the 30th or 31st in February, or the 31st
  // in a 30-day month.
  const char* const never[] = {"0 3 31 2 *", "0 3 30 2 *", "0 3 30,31 feb *", "0 3 31 4 *",
                               "0 3 31 apr,jun,sep,nov *", "0 3 31 2 */2", "0 3 30-31 2 *"};
  for (const char* text : never) {
    const auto schedule = parse_cron(text);
    ASSERT_FALSE(schedule.has_value()) << text;
    const auto* never_fires = std::get_if<SettingsError::NeverFires>(&schedule.error().value);
    ASSERT_NE(never_fires, nullptr) << text;
    EXPECT_EQ(never_fires->expr, text);
  }
  EXPECT_EQ(to_text(parse_cron("0 3 31 2 *").error()), "0 3 31 2 * never fires: no month has the day it names");
  // Either day field matching is enough when both are restricted; the 29th comes in leap years;
  // one month of the set having the day is enough.
  for (const char* text : {"0 3 31 2 mon", "0 3 29 2 *", "0 3 31 2,3 *", "0 3 30 1-2 *", "0 3 */31 2 *"}) {
    EXPECT_TRUE(parse_cron(text).has_value()) << text;
  }
  ScopedEnvironment environment;
  environment.set("TZ", "UTC");
  // 10 February 2026 is a Tuesday and February never has a 31st, so the next Monday, 16 February,
  // fires.
  EXPECT_EQ(utc_text(next_cron_time(parsed("0 3 31 2 mon"), utc(2026, 2, 10))), "2026-02-16 03:00");
}

TEST(CronSetting, WrapsABadScheduleAsInvalidSetting) {
  const ProfileEnv repository{{"QUARRYTIDE_CHECK_CRON", "  "}};
  const ProfileEnv backup{{"QUARRYTIDE_CHECK_CRON", "0 3 * *"}};
  const ProfileEnv* const both[] = {&repository, &backup};
  // The error names the key and holds, as its source, the NoSchedule error that quotes the backup
  // profile's text.
  const auto bad = read_cron_setting(setting::CHECK_CRON, both);
  ASSERT_FALSE(bad.has_value());
  const auto* invalid = std::get_if<SettingsError::Invalid>(&bad.error().value);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->key, "QUARRYTIDE_CHECK_CRON");
  ASSERT_NE(invalid->source, nullptr);
  const auto* cause = std::get_if<SettingsError>(&invalid->source->value);
  ASSERT_NE(cause, nullptr);
  const auto* no_schedule = std::get_if<SettingsError::NoSchedule>(&cause->value);
  ASSERT_NE(no_schedule, nullptr);
  EXPECT_EQ(no_schedule->expr, "0 3 * *");

  const ProfileEnv good{{"QUARRYTIDE_CHECK_CRON", " @weekly "}};
  const ProfileEnv* const one[] = {&good};
  const auto weekly = read_cron_setting(setting::CHECK_CRON, one);
  ASSERT_TRUE(weekly.has_value());
  EXPECT_EQ(*weekly, parsed("0 0 * * 0"));
  // A key that no profile sets reads as success with no schedule.
  const auto unset = read_cron_setting(setting::PRUNE_CRON, one);
  ASSERT_TRUE(unset.has_value());
  EXPECT_FALSE(unset->has_value());
}

TEST(CronNext, FiresStrictlyAfterTheInstant) {
  ScopedEnvironment environment;
  environment.set("TZ", "UTC");
  const CronSchedule daily = parsed("0 0 * * *");
  // An instant exactly on a firing does not count: from midnight the next firing is the following
  // midnight, while one nanosecond earlier gives that same midnight.
  EXPECT_EQ(utc_text(next_cron_time(daily, utc(2026, 6, 1))), "2026-06-02 00:00");
  EXPECT_EQ(utc_text(next_cron_time(daily, utc(2026, 6, 1) - std::chrono::nanoseconds(1))), "2026-06-01 00:00");
  EXPECT_EQ(utc_text(next_cron_time(daily, utc(2026, 6, 1) + std::chrono::nanoseconds(1))), "2026-06-02 00:00");
  // From 09:40, itself a match, the firings begin at 10:00, each search starting from the firing
  // before it.
  EXPECT_EQ(firings("*/20 9-10 * * *", utc(2026, 6, 1, 9, 40), 3),
            (std::vector<std::string>{"2026-06-01 10:00", "2026-06-01 10:20", "2026-06-01 10:40"}));
  // 1 June 2026 is a Monday, so Sunday 7 June comes first.
  EXPECT_EQ(firings("0 12 * * 0", utc(2026, 6, 1), 2),
            (std::vector<std::string>{"2026-06-07 12:00", "2026-06-14 12:00"}));
}

TEST(CronNext, DayAndWeekdayCountWhenEitherMatchesIfBothAreRestricted) {
  ScopedEnvironment environment;
  environment.set("TZ", "UTC");
  // 2026-06-01 is a Monday.
  EXPECT_EQ(firings("0 0 1 * mon", utc(2026, 5, 31), 6),
            (std::vector<std::string>{"2026-06-01 00:00", "2026-06-08 00:00", "2026-06-15 00:00", "2026-06-22 00:00",
                                      "2026-06-29 00:00", "2026-07-01 00:00"}));
  // The day field begins with a star, so it is not restricted and Monday must match too: only
  // Mondays on odd days, 1, 15 and 29 June and 13 July.
  EXPECT_EQ(firings("0 0 */2 * mon", utc(2026, 5, 31), 4),
            (std::vector<std::string>{"2026-06-01 00:00", "2026-06-15 00:00", "2026-06-29 00:00", "2026-07-13 00:00"}));
}

TEST(CronNext, EndsAtTheWindowAndTheYear9999) {
  ScopedEnvironment environment;
  environment.set("TZ", "UTC");
  // Days no month has: the parser refuses these texts, so the schedules are built here.
  const auto never = [](std::initializer_list<int> days, std::initializer_list<int> months) {
    // both_days_restricted is left at its default, so the day and the month must both match.
    return CronSchedule{
        .minutes = bits({0}), .hours = bits({0}), .days = bits(days), .months = bits(months), .weekdays = bit_range(0, 6)};
  };
  EXPECT_EQ(utc_text(next_cron_time(never({31}, {4, 6, 9, 11}), utc(2026, 1, 1))), "none");
  EXPECT_EQ(utc_text(next_cron_time(never({30}, {2}), utc(2026, 1, 1))), "none");
  // 2100 is no leap year: the longest wait for 29 February, 2921 days, is inside the window.
  EXPECT_EQ(utc_text(next_cron_time(parsed("0 0 29 2 *"), utc(2096, 2, 29))), "2104-02-29 00:00");
  // The next 29 February would fall in the year 10000, past 9999.
  EXPECT_EQ(utc_text(next_cron_time(parsed("0 0 29 2 *"), utc(9996, 3, 1))), "none");
  // The last minute of the year 9999 still fires.
  EXPECT_EQ(utc_text(next_cron_time(parsed("59 23 31 12 *"), utc(9999, 12, 31, 23, 58))), "9999-12-31 23:59");
}

TEST(CronNext, FollowsTheLocalClockAcrossDaylightSavingChanges) {
  ScopedEnvironment environment;
  environment.set("TZ", "Europe/Rome");
  // 29 March 2026: 02:00 CET becomes 03:00 CEST, so 02:30 is skipped and fires at 03:30 CEST.
  EXPECT_EQ(firings("30 2 * * *", utc(2026, 3, 28, 23, 0), 2),
            (std::vector<std::string>{"2026-03-29 01:30", "2026-03-30 00:30"}));
  // 09:00 local is 07:00 UTC on both days, since both come after the change to CEST.
  EXPECT_EQ(firings("0 9 * * *", utc(2026, 3, 28, 12, 0), 2),
            (std::vector<std::string>{"2026-03-29 07:00", "2026-03-30 07:00"}));
  // 25 October 2026: 03:00 CEST becomes 02:00 CET, so 02:30 happens twice and fires once.
  EXPECT_EQ(firings("30 2 * * *", utc(2026, 10, 24, 22, 0), 2),
            (std::vector<std::string>{"2026-10-25 00:30", "2026-10-26 01:30"}));
  // The search starts at 01:30 CEST. 02:00 CEST is 00:00 UTC, and the repeated 02:00 CET, 01:00
  // UTC, does not fire again. 03:00 CET is 02:00 UTC.
  EXPECT_EQ(firings("0 * * * *", utc(2026, 10, 24, 23, 30), 3),
            (std::vector<std::string>{"2026-10-25 00:00", "2026-10-25 02:00", "2026-10-25 03:00"}));
  // Every minute and every half hour, late in a day and over both changes.
  EXPECT_EQ(firings("* * * * *", utc(2026, 6, 1, 21, 58), 3),
            (std::vector<std::string>{"2026-06-01 21:59", "2026-06-01 22:00", "2026-06-01 22:01"}));
  // From 01:15 CET come 01:30 CET, then the skipped 02:00 at 03:00 CEST, 01:00 UTC, then the
  // skipped 02:30 at 03:30 CEST, 01:30 UTC.
  EXPECT_EQ(firings("*/30 * * * *", utc(2026, 3, 29, 0, 15), 3),
            (std::vector<std::string>{"2026-03-29 00:30", "2026-03-29 01:00", "2026-03-29 01:30"}));
  // 02:00 and 02:30 CEST fire. Their repeats in CET are passed over, so 03:00 CET, 02:00 UTC,
  // comes next.
  EXPECT_EQ(firings("*/30 * * * *", utc(2026, 10, 24, 23, 45), 3),
            (std::vector<std::string>{"2026-10-25 00:00", "2026-10-25 00:30", "2026-10-25 02:00"}));
  // The local date decides the day: 23:30 UTC on Saturday is already Sunday in Rome.
  EXPECT_EQ(utc_text(next_cron_time(parsed("45 0 * * 0"), utc(2026, 6, 6, 22, 30))), "2026-06-06 22:45");
}

}  // namespace
}  // namespace quarrytide
