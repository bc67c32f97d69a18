/*
 * Checks parse_tag over a table. Surrounding spaces are trimmed and the name is lower-cased,
 * non-ASCII letters included. A number before the name becomes the priority and a number after it
 * the retry.
 */
#include <corvanta/tag.hpp>

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(Tag, ReadsPriorityNameAndRetry) {
  using N = std::optional<std::uint64_t>;
  struct Case {
    const char* text;
    const char* name;
    N priority;
    N retry;
  };
  // With "2:5" the second number becomes the name. Three parts stay one name, and a priority too
  // large for 64 bits is dropped while the name is kept.
  const Case cases[] = {
      {"Alerts", "alerts", {}, {}},
      {" 2:Alerts:5 ", "alerts", 2, 5},
      {"2:alerts", "alerts", 2, {}},
      {"alerts:5", "alerts", {}, 5},
      {"2:5", "5", 2, {}},
      {"my tag", "my tag", {}, {}},
      {"_x", "_x", {}, {}},
      {"a:b:c", "a:b:c", {}, {}},
      {"", "", {}, {}},
      {"123456789012345678901234567890:ops", "ops", {}, {}},
      {"ÄRGER", "ärger", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_tag(c.text), (Tag{c.name, c.priority, c.retry})) << c.text;
  }
}

}  // namespace
}  // namespace corvanta
