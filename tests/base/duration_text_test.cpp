/*
 * Tests parse_duration_text, which reads unit-suffixed text such as "1h 30m" and ISO 8601
 * durations such as "PT1H30M" and returns no value for anything else, and read_stall_timeout,
 * which reads QUARRYTIDE_STALL_TIMEOUT through ScopedEnvironment.
 */
#include "base/duration_text.hpp"

#include <gtest/gtest.h>

#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

TEST(DurationText, ReadsTheFriendlyAndTheIsoForms) {
  struct Case { const char* text; std::optional<std::chrono::nanoseconds> duration; };
  // A bare number has no unit and is refused, as are "P1M", hours outside the "T" part ("P1H"), an
  // empty "PT" and a text that mixes both forms.
  const Case cases[] = {
      {"1h", 1h},          {"90s", 90s},           {"1h 30m", 90min},     {"2 days", 48h},
      {"1.5h", 90min},     {"500ms", 500ms},        {"+10m", 10min},       {"-5s", -5s},
      {"PT1H30M", 90min},  {"pt2m", 2min},          {"P1D", 24h},          {"-PT1S", -1s},
      {"P1DT1S", 24h + 1s}, {"PT0.5S", 500ms},      {"1 hour, 2 minutes", 62min},
      {"", std::nullopt},  {"-", std::nullopt},     {"+", std::nullopt},   {"h", std::nullopt},
      {"10", std::nullopt}, {"1x", std::nullopt},   {"P1M", std::nullopt}, {"PT", std::nullopt},
      {"P1H", std::nullopt}, {"1h P1D", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration_text(c.text), c.duration) << c.text;
}

TEST(StallTimeout, DefaultsToAnHourAndRefusesWhatCannotWork) {
  ScopedEnvironment environment;
  environment.unset("QUARRYTIDE_STALL_TIMEOUT");
  // Unset or blank-only falls back to one hour; zero, negative or unreadable values give an error
  // whose text names the variable and that carries exactly one cause.
  EXPECT_EQ(read_stall_timeout(), std::chrono::nanoseconds(1h));
  environment.set("QUARRYTIDE_STALL_TIMEOUT", "  ");
  EXPECT_EQ(read_stall_timeout(), std::chrono::nanoseconds(1h));
  environment.set("QUARRYTIDE_STALL_TIMEOUT", "PT2M");
  EXPECT_EQ(read_stall_timeout(), std::chrono::nanoseconds(2min));
  for (const char* refused : {"0s", "-1h", "-", "soon"}) {
    environment.set("QUARRYTIDE_STALL_TIMEOUT", refused);
    auto timeout = read_stall_timeout();
    ASSERT_FALSE(timeout) << refused;
    EXPECT_EQ(to_text(timeout.error()), "QUARRYTIDE_STALL_TIMEOUT") << refused;
    EXPECT_EQ(error_causes(timeout.error()).size(), 1u) << refused;
  }
}

}  // namespace
}  // namespace quarrytide
