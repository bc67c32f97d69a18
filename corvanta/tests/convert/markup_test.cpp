/*
 * Checks the markup text helpers by exact input and output pairs: whitespace collapsing, splitting
 * into cleaned lines, and the markdown and HTML escapes, including the rich HTML escape whose two
 * flags decide whether line feeds become break tags and whether tabs and space runs become
 * entities.
 */
#include "convert/markup.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(CollapseWhitespace, OneSpacePerRun) {
  EXPECT_EQ(collapse_whitespace("a b c"), "a b c");
  // A trailing run of whitespace leaves one space; it is not trimmed.
  EXPECT_EQ(collapse_whitespace("a \t b\n"), "a b ");
  EXPECT_EQ(collapse_whitespace("\xE3\x80\x80 x\xC2\xA0\xC2\xA0y"), " x y");
}

TEST(SplitTextLines, CutsAtLineFeedsWithTheirBlanks) {
  // Each line is trimmed and its inner runs collapsed, and the final line feed yields an empty
  // last line.
  EXPECT_EQ(split_text_lines("a \t\r\n \n b\nc  d\n"), (std::vector<std::string>{"a", "b", "c d", ""}));
  EXPECT_EQ(split_text_lines("x"), std::vector<std::string>{"x"});
  // A lone line feed gives two empty lines, one on each side of it.
  EXPECT_EQ(split_text_lines("\n"), (std::vector<std::string>{"", ""}));
}

TEST(Escapes, EachEscapeTouchesOnlyItsCharacters) {
  EXPECT_EQ(escape_markdown_text("a_b*c"), "a\\_b\\*c");
  EXPECT_EQ(escape_markdown_text("1. (x) -+!{}"), "1. (x) -+!{}");
  EXPECT_EQ(escape_markdown_text("#<>[\\]`|~"), "\\#\\<\\>\\[\\\\\\]\\`\\|\\~");
  EXPECT_EQ(escape_html_text("&lt; 'q' \"<>"), "&amp;lt; 'q' \"&lt;&gt;");
  // With both flags set, the tab becomes one em-space entity and the two spaces two no-break-space
  // entities, the carriage return stays, and the line feed turns into a break tag.
  EXPECT_EQ(escape_html_rich("a\t  b\r\n'&", NewlinesAsBreaks::Yes, SpacesAsEntities::Yes),
            "a&emsp;&nbsp;&nbsp;b\r<br/>&apos;&amp;");
  EXPECT_EQ(escape_html_rich("a b\n\"", NewlinesAsBreaks::No, SpacesAsEntities::No), "a b\n&quot;");
}

}  // namespace
}  // namespace corvanta
