#include "state/resume.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

const Timestamp t0{1'772'330'413, 0};

TEST(SavedLogLine, LogLineMembersInOrderWithNullsForWhatIsMissing) {
  EXPECT_EQ(write_log_line(LogLine{std::nullopt, std::nullopt, std::nullopt, "rustic \"backup\"", std::nullopt}),
            "{\"at\":null,\"step\":null,\"call\":null,\"text\":\"rustic \\\"backup\\\"\"}");
  EXPECT_EQ(write_log_line(LogLine{Timestamp{t0.seconds, 5'000'000}, 2, 0, "ok", std::nullopt}),
            "{\"at\":\"2026-03-01T02:00:13.005Z\",\"step\":2,\"call\":0,\"text\":\"ok\"}");
  // A stray byte of rustic's output is kept repaired, never the line dropped.
  EXPECT_EQ(write_log_line(LogLine{std::nullopt, std::nullopt, std::nullopt, "a\xff", std::nullopt}),
            "{\"at\":null,\"step\":null,\"call\":null,\"text\":\"a\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace quarrytide
