#include "base/time_text.hpp"

#include <gtest/gtest.h>

#include "base/civil_time.hpp"
#include "support/catalog_language.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

Timestamp local(std::int64_t year, int month, int day, int hour, int minute, int second = 0) {
  auto seconds = unix_from_local({year, month, day, hour, minute, second});
  EXPECT_TRUE(seconds.has_value());
  return Timestamp{seconds.value_or(0), 0};
}

class CalendarAge : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { environment.set("TZ", GetParam()); }
  ScopedEnvironment environment;
};

TEST_P(CalendarAge, UnderAMinuteForShortAndFutureSpans) {
  auto then = local(2026, 5, 4, 10, 0);
  struct Case { const char* label; Timestamp now; };
  const Case cases[] = {
      {"same instant", then},
      {"59.999 seconds", then + 59'999ms},
      {"a year ahead", then - std::chrono::hours(24 * 365)},
  };
  for (const auto& c : cases) {
    const AgeReading reading = calendar_age(then, c.now);
    EXPECT_TRUE(std::holds_alternative<age::UnderAMinute>(reading.value)) << c.label;
    EXPECT_EQ(reading.changes_at, then + 60s) << c.label;
  }
}

TEST_P(CalendarAge, CountsCalendarUnitsAndMarksTheNextChange) {
  struct Case {
    const char* label;
    Timestamp then;
    Timestamp now;
    SpanUnit shown;
    Timestamp mark;
  };
  auto ten = local(2026, 5, 4, 10, 0);
  const Case cases[] = {
      {"one minute", ten, ten + 60s, {"minute", 1}, ten + 120s},
      {"a day less a second", ten, ten + 86'399s, {"hour", 23}, ten + 24h},
      {"months and days", local(2026, 1, 15, 10, 0), local(2026, 3, 20, 10, 0), {"month", 2},
       local(2026, 4, 15, 10, 0)},
      {"years", local(2023, 2, 1, 8, 0), local(2026, 5, 1, 8, 0), {"year", 3},
       local(2027, 2, 1, 8, 0)},
      {"short summer-time day", local(2026, 3, 28, 12, 0), local(2026, 3, 29, 12, 0), {"day", 1},
       local(2026, 3, 30, 12, 0)},
      {"seconds never round up", Timestamp{ten.seconds, 500'000'000},
       Timestamp{ten.seconds + 120, 200'000'000}, {"minute", 1},
       Timestamp{ten.seconds + 120, 500'000'000}},
  };
  for (const auto& c : cases) {
    const AgeReading age = calendar_age(c.then, c.now);
    ASSERT_TRUE(std::holds_alternative<Span>(age.value)) << c.label;
    EXPECT_EQ(largest_span_unit(std::get<Span>(age.value)), c.shown) << c.label;
    EXPECT_EQ(age.changes_at, c.mark) << c.label;
  }
}

TEST_P(CalendarAge, SpanOfTwoMonthsHoldsItsDays) {
  const AgeReading age = calendar_age(local(2026, 1, 15, 10, 0), local(2026, 3, 20, 10, 0));
  ASSERT_TRUE(std::holds_alternative<Span>(age.value));
  auto span = std::get<Span>(age.value);
  EXPECT_EQ(span.years, 0);
  EXPECT_EQ(span.months, 2);
  EXPECT_EQ(span.days, 5);
  EXPECT_EQ(span.hours, 0);
}

TEST_P(CalendarAge, OutOfRangeIsALongTimeThatNeverChanges) {
  const AgeReading reading = calendar_age(Timestamp{-100'000'000'000'000'000, 0}, Timestamp{1'800'000'000, 0});
  EXPECT_TRUE(std::holds_alternative<age::Long>(reading.value));
  EXPECT_EQ(reading.changes_at, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Zones, CalendarAge, ::testing::Values("UTC", "Europe/Rome"));

TEST(SecondsSpan, ShowsTheLargestUnitOfDaysAtMost) {
  struct Case { std::uint64_t seconds; SpanUnit shown; };
  const Case cases[] = {
      {0, {"second", 0}},      {59, {"second", 59}},   {60, {"minute", 1}},
      {119, {"minute", 1}},    {3'660, {"hour", 1}},   {5'400, {"hour", 1}},
      {86'399, {"hour", 23}},  {950'400, {"day", 11}}, {2'592'000, {"day", 30}},
      {631'107'417'601, {"day", 7'304'484}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(largest_span_unit(seconds_span(c.seconds)), c.shown) << c.seconds;
  }
}

TEST(LocalTimes, FollowTheZone) {
  Timestamp instant{1'790'848'805, 0};  // 2026-10-01T10:00:05Z
  {
    ScopedEnvironment zone;
    zone.set("TZ", "UTC");
    EXPECT_EQ(format_local_minute(instant), "2026-10-01 10:00");
  }
  ScopedEnvironment zone;
  zone.set("TZ", "Europe/Rome");
  EXPECT_EQ(format_local_minute(instant), "2026-10-01 12:00");
  EXPECT_EQ(format_local_time_of_day(instant, "started"), "12:00:05 started");
  EXPECT_EQ(format_local_time_of_day(std::nullopt, "no time"), "no time");
}

TEST(AgeTexts, ReadInTheCatalogsLanguage) {
  ScopedEnvironment zone;
  zone.set("TZ", "UTC");
  Timestamp now{1'790'848'805, 0};
  {
    InLanguage english("en");
    const AgeText recent = format_age_text(now - 40s, now);
    EXPECT_EQ(recent.text, "less than a minute ago");
    EXPECT_EQ(recent.changes_at, now + 20s);
    EXPECT_EQ(format_age_text(now - std::chrono::hours(73), now).text, "3 days ago");
    const AgeText minute = span_between(now - 60s, now);
    EXPECT_EQ(minute.text, "1 minute");
    EXPECT_EQ(minute.changes_at, now + 60s);
    EXPECT_EQ(format_seconds_span(0), "0 seconds");
    EXPECT_EQ(display_age(age::Long{}), "a long time");
  }
  InLanguage italian("it");
  EXPECT_EQ(format_age_text(now - 40s, now).text, "meno di un minuto fa");
  EXPECT_EQ(format_seconds_span(7200), "2 ore");
}

}  // namespace
}  // namespace quarrytide
