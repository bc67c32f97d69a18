/*
 * Tests read_dotenv, which turns dotenv text into ordered name/value entries or stops at the first
 * bad line, and dotenv_value_text, which quotes a value so that reading it back gives the same
 * string.
 */
#include "base/dotenv.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

TEST(Dotenv, ReadsLines) {
  struct Case {
    const char* label;
    std::string_view text;
    std::vector<DotenvEntry> want;
  };
  // Together these pin the reader's rules: a leading byte-order mark is dropped, blanks around
  // names and values and a trailing "\r" are trimmed, "export" is a prefix only when a blank
  // follows it, "#" starts a comment only after a blank, and neither quote style expands "$"
  // references.
  const Case cases[] = {
      {"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"byte-order mark", "\xEF\xBB\xBFQUARRYTIDE_LISTEN=:1", {{"QUARRYTIDE_LISTEN", ":1"}}},
      {"comments and blank lines", "# A=1\n\n   \n  # indented\nB=2", {{"B", "2"}}},
      {"blanks around equals, CRLF", "  A = 1  \r\nB=\r\n", {{"A", "1"}, {"B", ""}}},
      {"export", "export A=1\nexport  B=2\nexporter=3", {{"A", "1"}, {"B", "2"}, {"exporter", "3"}}},
      {"trailing comment", "A=1 # note\nB=a#b", {{"A", "1"}, {"B", "a#b"}}},
      {"single quotes are literal", "A='x \\n $y # z' # c", {{"A", "x \\n $y # z"}}},
      {"double quotes have escapes", "A=\"x\\ny \\\"q\\\" \\\\ # \\$\"", {{"A", "x\ny \"q\" \\ # $"}}},
      {"no substitution", "A=1\nB=$A ${A}", {{"A", "1"}, {"B", "$A ${A}"}}},
      {"duplicates are all yielded", "A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
  };
  for (const auto& c : cases) {
    const auto content = read_dotenv(c.text);
    EXPECT_FALSE(content.error.has_value()) << c.label;
    EXPECT_EQ(content.entries, c.want) << c.label;
  }
}

TEST(Dotenv, StopsAtTheFirstBadLine) {
  struct Case {
    const char* label;
    std::string_view text;
    DotenvError error;
    std::size_t entries_before;
  };
  const Case cases[] = {
      {"no equals", "A=1\nJUSTANAME\nB=2", {2, DotenvProblem::NoEquals}, 1},
      {"bad name", "MY-VAR=1", {1, DotenvProblem::BadName}, 0},
      {"empty name", "=1", {1, DotenvProblem::BadName}, 0},
      {"unclosed quote", "A=1\nB=2\nC=\"open", {3, DotenvProblem::UnclosedQuote}, 2},
      {"text after quote", "A='x' y", {1, DotenvProblem::AfterQuote}, 0},
      {"not UTF-8", "A=1\nB=caf\xe9", {2, DotenvProblem::NotUtf8}, 1},
  };
  for (const auto& c : cases) {
    const auto content = read_dotenv(c.text);
    EXPECT_EQ(content.error, c.error) << c.label;
    EXPECT_EQ(content.entries.size(), c.entries_before) << c.label;
  }
}

TEST(Dotenv, AWrittenValueReadsBackAsItWas) {
  struct Case {
    std::string value;
    std::string text;
  };
  // In these cases plain text stays unquoted, blanks or "#", "$" and "\" get single quotes, and a
  // value with a quote or newline gets double quotes with backslash escapes.
  const Case cases[] = {
      {"https://releases.example/q", "https://releases.example/q"},
      {"", ""},
      {"/home/a b/keys.pem", "'/home/a b/keys.pem'"},
      {"a #b $c \\d", "'a #b $c \\d'"},
      {"it's\n\"$x\" \\", "\"it's\\n\\\"\\$x\\\" \\\\\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dotenv_value_text(c.value), c.text) << c.value;
    // Writing the value after "A=" and reading it back must give exactly one entry equal to the
    // original.
    const auto content = read_dotenv("A=" + dotenv_value_text(c.value) + "\n");
    ASSERT_EQ(content.entries.size(), 1u) << c.value;
    EXPECT_EQ(content.entries[0].value, c.value);
  }
}

}  // namespace
}  // namespace quarrytide
