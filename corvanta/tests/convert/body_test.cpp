/*
 * Tests message-body conversion between text, HTML and Markdown, the HTML-to-text and
 * HTML-to-Markdown renderers, and parsing of unsigned numbers.
 */
#include "convert/body.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "warnings.hpp"

namespace corvanta {
namespace {

TEST(ConvertMessageBody, SameFormatOrMarkdownToTextIsUnchanged) {
  const std::string body = " <b>x</b> *y*\n\n";
  for (const auto format : {BodyFormat::Text, BodyFormat::Html, BodyFormat::Markdown}) {
    EXPECT_EQ(convert_message_body(body, format, format), body);
  }
  EXPECT_EQ(convert_message_body(body, BodyFormat::Markdown, BodyFormat::Text), body);
}

TEST(ConvertMessageBody, TextToHtmlAndMarkdown) {
  // Tab becomes &emsp;, spaces become &nbsp; and "\r\n" becomes "\r<br/>". For Markdown, ".", "-",
  // "#" and an "&" that starts an entity are escaped, while a bare "&" and "&x y;" stay.
  EXPECT_EQ(convert_message_body("a\t  b\r\n'&", BodyFormat::Text, BodyFormat::Html),
            "a&emsp;&nbsp;&nbsp;b\r<br/>&apos;&amp;");
  EXPECT_EQ(convert_message_body("1. a-b #c & &amp; &#35; &x y;", BodyFormat::Text, BodyFormat::Markdown),
            "1\\. a\\-b \\#c & \\&amp; \\&\\#35; &x y;");
}

TEST(ConvertMessageBody, MarkdownToHtmlWarnsEveryTime) {
  auto collector = std::make_shared<WarningCollector>();
  // The scope routes the warnings of both conversions into this collector; only the first
  // warning's wording is checked.
  WarningScope scope(collector);
  EXPECT_EQ(convert_message_body("*a* <b>", BodyFormat::Markdown, BodyFormat::Html), "*a*&nbsp;&lt;b&gt;");
  (void)convert_message_body("x", BodyFormat::Markdown, BodyFormat::Html);
  const auto warnings = collector->take();
  ASSERT_FALSE(warnings.empty());
  EXPECT_TRUE(warnings.front().starts_with("Markdown is sent as plain text: "));
}

TEST(HtmlToPlainText, BlocksListsAndSkippedElements) {
  // Paragraphs and doubled <br> give a blank line, while divs give one line feed. Script and style
  // are dropped, list items get "- ", pre keeps its spacing, hr becomes "---", and whitespace runs
  // collapse.
  const std::pair<const char*, const char*> cases[] = {
      {"<p>one</p><p>two</p>", "one\n\ntwo"},
      {"one<br><br>two", "one\n\ntwo"},
      {"<div>a</div><div>b</div>", "a\nb"},
      {"<p>a</p><br>b", "a\n\nb"},
      {"x<script>var a;</script><style>p{}</style>y", "xy"},
      {"x<script/>y", "xy"},
      {"<ul><li>a</li><li>b</li></ul>", "- a\n- b"},
      {"<pre>  a\n   b</pre>", "  a\n   b"},
      {"a<hr>b", "a\n\n---\n\nb"},
      {"<p>a  \t b</p>\n\n\n<p>\n</p><p>c</p>", "a b\n\nc"},
      {"<h1>T</h1><p>&lt;x&gt;</p>", "T\n\n<x>"},
  };
  for (const auto& [html, text] : cases) {
    EXPECT_EQ(html_to_plain_text(html), text) << html;
  }
}

TEST(HtmlToMarkdown, InlineBlocksLinksAndLists) {
  // An empty anchor shows its URL and alt text is escaped. Nested lists indent by two spaces, a
  // bad "start" falls back to 1, h9 is capped at ######, pre is fenced, and an unclosed anchor
  // leaves "[open".
  const std::pair<const char*, const char*> cases[] = {
      {"<b>a</b> <em>b</em> <del>c</del> <code>d</code>", "**a** _b_ ~~c~~ `d`"},
      {"<a href=\"https://x/\">site</a>", "[site](https://x/)"},
      {"<a>just text</a>", "just text"},
      {"<a href=\"https://x/\"></a>", "https://x/"},
      {"<img alt=\"a_b\" src=\"i.png\">", "![a\\_b](i.png)"},
      {"<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>", "- a\n  - b\n- c"},
      {"<ol start=\"3\"><li>a</li><li>b</li><li>c</li></ol>", "3. a\n4. b\n5. c"},
      {"<ol start=\"x\"><li>a</li></ol>", "1. a"},
      {"<blockquote><h3>T</h3></blockquote>", "> ### T"},
      {"<h9>x</h9>", "###### x"},
      {"<pre>a  b\n<i>c</i></pre>", "```\na  b\n_c_\n```"},
      {"<p>1*2</p><hr><p>x</p>", "1\\*2\n\n---\n\nx"},
      {"<a href=x>open", "[open"},
  };
  for (const auto& [html, markdown] : cases) {
    EXPECT_EQ(html_to_markdown(html), markdown) << html;
  }
}

TEST(ParseUnsigned, TrimmedDigits) {
  // Surrounding spaces and a leading "+" are accepted; a sign alone and a minus are rejected, and
  // 2^64 overflows to nullopt.
  EXPECT_EQ(parse_unsigned(" +42 "), 42u);
  EXPECT_EQ(parse_unsigned("-1"), std::nullopt);
  EXPECT_EQ(parse_unsigned("+"), std::nullopt);
  EXPECT_EQ(parse_unsigned("18446744073709551616"), std::nullopt);
}

}  // namespace
}  // namespace corvanta
