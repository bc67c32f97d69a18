#include "base/timestamp_text.hpp"

#include <gtest/gtest.h>

#include "base/byte_size.hpp"
#include "base/civil_time.hpp"
#include "support/catalog_language.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

TEST(Rfc3339, WritesTheFractionOnlyWhenThereIsOne) {
  struct Case { Timestamp instant; const char* text; };
  const Case cases[] = {
      {{1'772'357'405, 0}, "2026-03-01T09:30:05Z"},
      {{1'772'357'405, 123'456'700}, "2026-03-01T09:30:05.1234567Z"},
      {{1'772'357'405, 250'000'000}, "2026-03-01T09:30:05.25Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, -500'000'000}, "1969-12-31T23:59:58.5Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.instant), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.instant) << c.text;
  }
}

TEST(Rfc3339, ReadsOffsetsAndRefusesBrokenTimes) {
  Timestamp want{1'772'357'405, 0};
  for (const char* text : {"2026-03-01T10:30:05+01:00", "2026-03-01t09:30:05z",
                           "2026-03-01 04:30:05-05:00", "2026-03-01T09:30:05Z[Europe/London]"}) {
    EXPECT_EQ(parse_rfc3339(text), want) << text;
  }
  for (const char* text : {"2026-03-01T09:30:05", "2026-02-30T09:30:05Z", "2026-03-01T24:00:00Z",
                           "2026-03-01T09:30:05.Z", "2026-03-01T09:30:05.1234567891Z",
                           "2026-03-01T09:30:05Zjunk", "2026-03-01"}) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

TEST(TimeText, ReadsLocalDatesAndTimes) {
  ScopedEnvironment zone;
  zone.set("TZ", "Europe/Rome");
  auto at = [](int day, int hour, int minute, int second) {
    return *unix_from_local({2026, 3, day, hour, minute, second});
  };
  struct Case { const char* text; Timestamp want; };
  const Case cases[] = {
      {"2026-03-01", {at(1, 23, 59, 59), 999'999'999}},
      {" 2026-03-01 09:30 ", {at(1, 9, 30, 0), 0}},
      {"2026-03-01T09:30:15", {at(1, 9, 30, 15), 0}},
      {"2026-03-01t09:30", {at(1, 9, 30, 0), 0}},
      {"2026-03-01T09:30:05Z", {1'772'357'405, 0}},
  };
  for (const auto& c : cases) {
    auto read = parse_time_text(c.text);
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(*read, c.want) << c.text;
  }
  for (const char* text : {"", "yesterday", "2026-13-01", "2026-03-01 9:30", "2026-03-01 09:30 x"}) {
    auto read = parse_time_text(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().time, text);
  }
}

TEST(ByteSize, UsesBinaryUnitsWithOneDecimal) {
  struct Case { std::uint64_t bytes; const char* text; };
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {90'112, "88.0 KiB"},
      {1'288'490'189, "1.2 GiB"},
      {18'446'744'073'709'551'615u, "16.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
  InLanguage italian("it");
  EXPECT_EQ(byte_size_text(2'306'867), "2,2 MiB");
  EXPECT_EQ(byte_size_text(512), "512 B");
}

}  // namespace
}  // namespace quarrytide
