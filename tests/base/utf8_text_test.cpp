#include "base/utf8_text.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

TEST(AsciiText, LowersOnlyAsciiLettersAndTrimsOnlyAsciiBlanks) {
  struct Case {
    const char* label;
    std::string_view text;
    std::string_view lower;
    std::string_view trimmed;
  };
  static constexpr Case cases[] = {
      {"letters", "MiB", "mib", "MiB"},
      {"UTF-8 stays as it is", "\xC3\x89tat", "\xC3\x89tat", "\xC3\x89tat"},
      {"every ASCII blank at both ends", " \t\r\n\v\fTrue\f\v\n\r\t ", " \t\r\n\v\ftrue\f\v\n\r\t ", "True"},
      {"only blanks", " \t\n", " \t\n", ""},
      {"a no-break space is not ASCII", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {"inner blanks stay", " a b ", " a b ", "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lower(c.text), c.lower) << c.label;
    EXPECT_EQ(trim_ascii_white_space(c.text), c.trimmed) << c.label;
  }
}

}  // namespace
}  // namespace quarrytide
