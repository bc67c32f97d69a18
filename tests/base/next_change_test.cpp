/*
 * Checks that NextChange holds the earliest time it has been given: lower keeps the smaller
 * timestamp, ignores nullopt, and takes the first value when it holds none.
 */
#include "base/next_change.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

TEST(NextChange, OnlyEverMovesEarlier) {
  NextChange kept(Timestamp{1005, 0});
  kept.lower(Timestamp{1007, 0});
  kept.lower(std::nullopt);
  EXPECT_EQ(kept.at(), (Timestamp{1005, 0}));
  kept.lower(Timestamp{1003, 0});
  EXPECT_EQ(kept.at(), (Timestamp{1003, 0}));
  NextChange empty;
  EXPECT_EQ(empty.at(), std::nullopt);
  empty.lower(Timestamp{1007, 0});
  EXPECT_EQ(empty.at(), (Timestamp{1007, 0}));
}

}  // namespace
}  // namespace quarrytide
