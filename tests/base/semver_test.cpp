/*
 * Checks semantic versions: strict three-part versions with optional pre-release and build parts
 * display exactly as written, and comparison follows precedence with build data ignored.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

TEST(SemanticVersion, ParsesStrictlyAndDisplays) {
  struct Case { const char* text; const char* display; };
  const Case good[] = {
      {"0.12.0", "0.12.0"}, {"1.2.3-beta.1", "1.2.3-beta.1"}, {"1.2.3+build.5", "1.2.3+build.5"},
      {"10.20.30-rc.1+x-y", "10.20.30-rc.1+x-y"}};
  for (const auto& c : good) {
    auto version = parse_semantic_version(c.text);
    ASSERT_TRUE(version) << c.text;
    EXPECT_EQ(display_semantic_version(*version), c.display);
  }
  // Fewer or more than three numbers, leading zeros in a number or in a numeric pre-release part,
  // empty identifiers, a letter where a number belongs, a v prefix and a leading blank are all
  // refused.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3+", " 1.2.3"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Numeric identifiers compare as numbers, so beta.2 comes before beta.11. A numeric identifier
  // sorts before an alphanumeric one, and a pre-release sorts before its release.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(*parse_semantic_version(ascending[i]), *parse_semantic_version(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b"));
}

}  // namespace
}  // namespace quarrytide
