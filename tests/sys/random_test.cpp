#include "sys/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace quarrytide::sys {
namespace {

TEST(SystemRandom, FillsLargeRequestsWholeAndDrawsDifferentBytes) {
  // Above 256 bytes a single getrandom call may return short; the loop must fill the rest.
  std::vector<std::uint8_t> first(1 << 20, 0), second(1 << 20, 0);
  ASSERT_TRUE(system_random().fill(first));
  ASSERT_TRUE(system_random().fill(second));
  EXPECT_NE(first, second);
  // A buffer left partly unfilled would end in a long run of zeros.
  EXPECT_FALSE(std::all_of(first.end() - 64, first.end(), [](std::uint8_t byte) { return byte == 0; }));
  std::array<std::uint8_t, 0> none{};
  EXPECT_TRUE(system_random().fill(none));
}

}  // namespace
}  // namespace quarrytide::sys
