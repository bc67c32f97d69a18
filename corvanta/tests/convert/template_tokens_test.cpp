/*
 * Checks how {{ name }} placeholders are filled from a list of name and value pairs, where a later
 * pair with the same name wins and values are escaped for use inside a JSON string. Placeholders
 * with unknown names stay as written, while a name that matches a token only when case is ignored
 * makes fill_template_tokens return nothing; the _or_undefined form reports the last such name. It
 * also checks the regular expression that recognises a markdown heading line and captures its
 * text.
 */
#include "convert/template_tokens.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace corvanta {
namespace {

TEST(FillTemplateTokens, FillsPlaceholdersWithEscapedValues) {
  const TemplateTokens tokens{{"app_title", "T"}, {"app_body", "say \"hi\"\nnow\\ \x01/\xC3\xA9"}, {"app_title", "Last"}};
  // Spaces and tabs may surround the name. Quote, backslash, line feed and the control byte are
  // escaped JSON-style, while the two-byte UTF-8 sequence passes unchanged. An unclosed
  // placeholder stays literal, and with triple braces the outer pair is kept as text.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"{{app_title}}|{{ app_title }}|{{   app_title\t}}", "Last|Last|Last"},
      {"{\"text\": \"{{ app_body }}\"}", "{\"text\": \"say \\\"hi\\\"\\nnow\\\\ \\u0001/\xC3\xA9\"}"},
      {"{{ unknown_name }} {{app_title", "{{ unknown_name }} {{app_title"},
      {"{{ App_Title }}", std::nullopt},
      {"{{{app_title}}}", "{Last}"},
  };
  for (const auto& [text, filled] : cases) {
    EXPECT_EQ(fill_template_tokens(text, tokens), filled) << text;
  }
  EXPECT_EQ(fill_template_tokens("{{ app_title }}", {}), "{{ app_title }}");
  // The dot in a name matches only itself, so axb is left unfilled.
  EXPECT_EQ(fill_template_tokens("{{ a.b }} {{ axb }}", {{"a.b", "1"}}), "1 {{ axb }}");
}

TEST(FillTemplateTokens, NamesTheLastPlaceholderThatDiffersOnlyInCase) {
  const TemplateTokens tokens{{"app_body", "b"}, {"app_title", "t"}};
  const auto filled = fill_template_tokens_or_undefined("{{ App_Body }} {{app_title}} {{ APP_TITLE }}", tokens);
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error().name, "APP_TITLE");
  // Names that differ from every token even when case is ignored are not errors and stay as
  // written.
  EXPECT_EQ(fill_template_tokens_or_undefined("{{app_body}}-{{ x }}", tokens), "b-{{ x }}");
}

TEST(MarkdownHeadingPattern, CapturesTheHeadingText) {
  // Up to three leading spaces and one to six # marks followed by a space are accepted; closing
  // marks are left out of the capture, but a # inside the text stays.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"## Title ##", "Title"}, {"   # x", "x"}, {"###### six", "six"},
      {"# a # b", "a # b"},     {"    # x", std::nullopt}, {"#x", std::nullopt},
      {"####### x", std::nullopt},
  };
  for (const auto& [line, text] : cases) {
    std::string captured;
    const bool matched = RE2::FullMatch(line, markdown_heading_pattern(), &captured);
    EXPECT_EQ(matched ? std::optional(captured) : std::nullopt, text) << line;
  }
}

}  // namespace
}  // namespace corvanta
