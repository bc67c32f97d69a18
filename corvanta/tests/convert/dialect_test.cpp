/*
 * Checks that escape_for_dialect puts a backslash before each special character of the two
 * Telegram Markdown sets and leaves other bytes alone. The v1 set escapes "[" but not "]" or "(";
 * the v2 set holds 19 characters.
 */
#include "convert/dialect.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(MarkdownDialect, TelegramSetsEscapeEverySpecialCharacter) {
  struct Case {
    const char* label;
    const MarkdownDialect& dialect;
    const char* body;
    const char* escaped;
  };
  const Case cases[] = {
      {"v1 stars, underscores, ticks and an opening bracket", telegram_markdown, "*a_b* `c` [d](e). f!",
       "\\*a\\_b\\* \\`c\\` \\[d](e). f!"},
      {"v2 also full stops, brackets and the backslash", telegram_markdown_v2, "*a_b* [d](e). f! \\",
       "\\*a\\_b\\* \\[d\\]\\(e\\)\\. f\\! \\\\"},
      {"v2 the rest of its set", telegram_markdown_v2, "~`>#+-=|{}", "\\~\\`\\>\\#\\+\\-\\=\\|\\{\\}"},
      {"line feeds and other bytes stay", telegram_markdown_v2, "caf\xC3\xA9\n\n1.", "caf\xC3\xA9\n\n1\\."},
      {"empty body", telegram_markdown, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_for_dialect(c.body, c.dialect), c.escaped) << c.label;
  EXPECT_EQ(telegram_markdown_v2.special.size(), 19U);
}

}  // namespace
}  // namespace corvanta
