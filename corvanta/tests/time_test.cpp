#include "time.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/fake_env.hpp"
#include "warnings.hpp"

namespace corvanta {
namespace {

constexpr std::int64_t nov_6_1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(ParseRetryAfter, ReadsSecondsAndHttpDates) {
  testing::FakeEnv env;
  env.set_unix_seconds(nov_6_1994 - 3600);
  using D = std::optional<Duration>;
  struct Case {
    std::optional<std::string_view> value;
    D expected;
  };
  const Case cases[] = {
      {"120", Duration::from_seconds(120)},
      {" 120 ", Duration::from_seconds(120)},
      {"+120", {}},
      {"1.5", {}},
      {"-1", {}},
      {"", {}},
      {{}, {}},
      {"1234567890123456789012345", Duration::from_seconds(std::numeric_limits<std::uint64_t>::max())},
      {"Sun, 06 Nov 1994 08:49:37 GMT", Duration::from_seconds(3600)},
      {"Mon, 06 Nov 1994 08:49:37 GMT", Duration::from_seconds(3600)},
      {"Sun, 06 Nov 1994 06:49:37 GMT", Duration::zero()},
      {"Sun, 6 Nov 1994 08:49:37 GMT", {}},
      {"Sunday, 06-Nov-94 08:49:37 GMT", {}},
      {"sun, 06 nov 1994 08:49:37 GMT", {}},
      {"Sun, 06 Nov 1994 24:00:00 GMT", {}},
      {"Sun, 06 Nov 1994 08:49:37 UTC", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value, env), c.expected) << c.value.value_or("(none)");
  env.filetime = 0;
  EXPECT_EQ(parse_retry_after("Sun, 06 Nov 1994 08:49:37 GMT", env), std::nullopt);
}

TEST(UnixSecondsOfDate, RunsOverlongDaysIntoTheNextMonth) {
  EXPECT_EQ(unix_seconds_of_date(1994, 11, 6, 8, 49, 37), nov_6_1994);
  EXPECT_EQ(unix_seconds_of_date(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(unix_seconds_of_date(2025, 2, 31, 0, 0, 0), unix_seconds_of_date(2025, 3, 3, 0, 0, 0));
}

TEST(FailedResponses, BecomeRateLimitedOnlyFor429And503WithAWait) {
  testing::FakeEnv env;
  const std::uint16_t none[] = {0};
  struct Case {
    const char* label;
    ResponseView response;
    std::optional<Duration> default_delay;
    std::string description;
  };
  const Case cases[] = {
      {"503 with wait", {503, "30", "busy"}, {}, "RateLimited { status: 503, reason: \"busy\", retry_after: Some(30.000000000s) }"},
      {"503 without", {503, {}, ""}, {}, "Http { status: 503, reason: \"\" }"},
      {"500 with wait", {500, "30", ""}, {}, "Http { status: 500, reason: \"\" }"},
      {"429 default", {429, {}, ""}, Duration::from_seconds(2), "RateLimited { status: 429, reason: \"\", retry_after: Some(2.000000000s) }"},
      {"404 default", {404, {}, ""}, Duration::from_seconds(2), "Http { status: 404, reason: \"\" }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_error(classify_rate_limited_response(c.response, c.default_delay, env)), c.description) << c.label;
  }
  const auto checked = check_response({503, "30", ""}, std::span(none, 0), env);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(checked->as<Error::RateLimited>());
}

TEST(CheckResponse, AcceptsSuccessAndListedStatuses) {
  const std::uint16_t not_found[] = {404};
  EXPECT_FALSE(check_response({204, {}, ""}, not_found));
  EXPECT_FALSE(check_response({404, {}, ""}, not_found));
  const auto refused = check_response({302, {}, "moved"}, not_found);
  ASSERT_TRUE(refused);
  EXPECT_EQ(fmt_notify_error(*refused), "HTTP 302: moved");
  EXPECT_TRUE(status_code_in_list(201, std::initializer_list<std::uint16_t>{200, 201}));
  EXPECT_FALSE(status_code_in_list(204, std::initializer_list<std::uint16_t>{200, 201}));
  EXPECT_FALSE(status_code_in_list(200, {}));
}

TEST(ServiceErrorExcerpt, CollapsesWhiteSpaceAndCutsAt200Characters) {
  EXPECT_EQ(service_error_excerpt("  a\n\n b  "), "a b");
  EXPECT_EQ(service_error_excerpt(std::string(300, 'x')), std::string(200, 'x') + "...");
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "é";
  EXPECT_EQ(service_error_excerpt(wide), wide);
  EXPECT_EQ(service_error_excerpt("ok\xFF"), "ok\uFFFD");
}

TEST(ParseTimeZoneOption, KnowsOnlyUtc) {
  auto collector = std::make_shared<WarningCollector>();
  WarningScope scope(collector);
  for (const char* utc : {"UTC", " gmt ", "Etc/UTC", "Z", "utc0"}) EXPECT_TRUE(parse_time_zone_option(utc)) << utc;
  EXPECT_FALSE(parse_time_zone_option(""));
  EXPECT_TRUE(collector->take().empty());
  EXPECT_FALSE(parse_time_zone_option("Europe/Paris"));
  const auto warnings = collector->take();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Europe/Paris"), std::string::npos);
  EXPECT_NE(warnings[0].find("only UTC"), std::string::npos);
}

}  // namespace
}  // namespace corvanta
