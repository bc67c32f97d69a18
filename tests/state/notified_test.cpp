/*
 * Tests how a collection's notified record is written as JSON, read back and refused when
 * unreadable, and how the retry delay grows with the failure count. The fixture's stored() reads
 * the record of the collection "home".
 */
#include "state/notified.hpp"

#include <gtest/gtest.h>

#include "notified_fixture.hpp"

namespace quarrytide {
namespace {

using Notifications = NotifiedFixture;

TEST_F(Notifications, RecordJsonIsCompactInFieldOrderAndUnreadableTextGivesTheDefault) {
  const Notified record{HealthLevel::Warning, t0, 2, Timestamp{t0.seconds, 5}, "failed: ntfy://example.org/..."};
  // The record is written compactly in field order; last_attempt's 5 nanoseconds come out as nine
  // fraction digits.
  const std::string text = *write_notified(record);
  EXPECT_EQ(text,
            "{\"level\":\"warning\",\"since\":\"2026-03-01T02:00:13Z\",\"failures\":2,"
            "\"last_attempt\":\"2026-03-01T02:00:13.000000005Z\",\"error\":\"failed: ntfy://example.org/...\"}");
  EXPECT_EQ(parse_notified(text), record);
  // Reading accepts any key order, ignores unknown keys and leaves absent optional fields empty;
  // failures is required.
  EXPECT_EQ(parse_notified("{\"failures\":0,\"level\":\"failure\",\"extra\":[]}"),
            (Notified{HealthLevel::Failure, std::nullopt, 0, std::nullopt, std::nullopt}));
  const std::pair<const char*, const char*> unreadable[] = {
      {"{\"level\":\"success\"}", "missing field `failures`"},
      {"{\"level\":\"fine\",\"failures\":0}", "unknown variant `fine`, expected one of `success`, `warning`, `failure`"},
      {"{\"level\":\"success\",\"failures\":-1}", "invalid value: integer `-1`, expected u32"},
      {"{\"level\":\"success\",\"failures\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"{\"level\":\"success\",\"failures\":0,\"failures\":1}", "invalid type: repeated key, expected u32"},
      {"{\"level\":\"success\",\"failures\":0,\"since\":\"today\"}",
       "invalid value: string \"today\", expected an RFC 3339 timestamp"},
      {"{\"level\":\"success\",\"failures\":0}x", "the text is not JSON"},
  };
  for (const auto& [text, reason] : unreadable) {
    auto read = parse_notified(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(to_text(read.error()), reason) << text;
  }
  // A stored row that fails to parse reads as the default record instead of an error.
  sqlite("INSERT INTO notified VALUES ('home', '{\"level\":\"failure\"}');");
  EXPECT_EQ(stored(), Notified{});
}

TEST_F(Notifications, RetryDelayDoublesUpToSixHours) {
  // The delay is 300 seconds, doubled for each failure after the first and capped at 21,600. So 7
  // failures give 300·2⁶ = 19,200, 8 would give 38,400 and hit the cap, and larger counts stay at
  // the cap.
  const std::pair<std::uint32_t, std::int64_t> cases[] = {{1, 300}, {2, 600}, {7, 19'200}, {8, 21'600},
                                                          {31, 21'600}, {32, 21'600}, {4'000'000'000u, 21'600}};
  for (auto [failures, delay] : cases) EXPECT_EQ(notify_retry_delay(failures), delay) << failures;
}

}  // namespace
}  // namespace quarrytide
