/*
 * Tests the HTML tokenizer, the single-tag reader and entity decoding.
 */
#include "convert/html_tokenizer.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using Tokens = std::vector<HtmlToken>;

TEST(TokenizeHtml, CutsTagsAndText) {
  struct Case {
    const char* html;
    Tokens tokens;
  };
  // A "<" that starts no tag, or a tag with an unclosed quote, stays text. Comments, doctype and
  // processing instructions vanish, and an unclosed comment drops the rest. Script and style
  // content is skipped up to the matching close tag in any case. Tag names are lowercased and text
  // entities are decoded.
  const Case cases[] = {
      {"a <b>x</b> & y", {TextRun{"a "}, OpenTag{"b", {}, false}, TextRun{"x"}, CloseTag{"b"}, TextRun{" & y"}}},
      {"1 < 2", {TextRun{"1 < 2"}}},
      {"<a title=\"x>", {TextRun{"<a title=\"x>"}}},
      {"x<!-- c -->y", {TextRun{"xy"}}},
      {"x<!-->y", {TextRun{"xy"}}},
      {"x<!-- unterminated", {TextRun{"x"}}},
      {"<!DOCTYPE html>z<?xml x?>", {TextRun{"z"}}},
      {"<script>if (a<b) {}</script>t",
       {OpenTag{"script", {}, false}, CloseTag{"script"}, TextRun{"t"}}},
      {"<Style>p<b>{}</SCRIPT></sTyle >t", {OpenTag{"style", {}, false}, CloseTag{"style"}, TextRun{"t"}}},
      {"<script>never closed", {OpenTag{"script", {}, false}}},
      {"<script/>t", {OpenTag{"script", {}, true}, TextRun{"t"}}},
      {"<br/><br /><br//></P foo>", {OpenTag{"br", {}, true}, OpenTag{"br", {}, true}, OpenTag{"br", {}, true}, CloseTag{"p"}}},
      {"a&lt;<i>&amp;</i>", {TextRun{"a<"}, OpenTag{"i", {}, false}, TextRun{"&"}, CloseTag{"i"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(tokenize_html(c.html), c.tokens);
  }
}

TEST(ReadHtmlTag, ReadsAttributes) {
  struct Case {
    const char* text;
    OpenTag tag;
  };
  // Attribute names are lowercased. A quoted value may hold ">", and an unquoted value decodes
  // entities. A valueless attribute gets "", duplicates stay in order, and a no-break space after
  // the tag name acts as a separator.
  const Case cases[] = {
      {"<A HREF=\"x>y\" Title='t'>", {"a", {{"href", "x>y"}, {"title", "t"}}, false}},
      {"<img src=a.png/>", {"img", {{"src", "a.png"}}, true}},
      {"<input disabled value = \"v\">", {"input", {{"disabled", ""}, {"value", "v"}}, false}},
      {"<a href=&quot;x&amp;y>", {"a", {{"href", "\"x&y"}}, false}},
      {"<a x= y=1 x=2>", {"a", {{"x", "y=1"}, {"x", "2"}}, false}},
      {"<a b=\"c d='e'\">", {"a", {{"b", "c d='e'"}}, false}},
      {"<a b= c='x\"y'>", {"a", {{"b", "c="}, {"x", ""}, {"y", ""}}, false}},
      {"<a b=>", {"a", {{"b", ""}}, false}},
      {"<p\xC2\xA0x=1>", {"p", {{"x", "1"}}, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto tag = read_html_tag(c.text);
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(std::get<OpenTag>(tag->tag), c.tag);
    EXPECT_EQ(tag->end, std::string_view(c.text).size());
  }
  // Rejected: a lone "<", a space or digit after "<", an empty close tag, and unterminated tags.
  for (const char* none : {"<", "< a>", "<1>", "</>", "<a", "<a <b>", "<a title=\"x>"}) {
    EXPECT_FALSE(read_html_tag(none).has_value()) << none;
  }
}

TEST(DecodeHtmlEntities, KnownReferencesOnly) {
  // Decimal and hex references, in either case and with "+", decode. Out-of-range, surrogate,
  // negative or empty ones stay as written. Names match case-sensitively, need a ";", and overlong
  // digit runs are left undecoded even when their value would be valid.
  const std::pair<std::string, std::string> cases[] = {
      {"&lt;&#60;&#x3C;&#X3c;&#+60;", "<<<<<"},
      {"&quot;&apos;&gt;&nbsp;&amp;", "\"'>\xC2\xA0&"},
      {"&#x110000;&#xD800;&#-1;&#;&#x;&#+;", "&#x110000;&#xD800;&#-1;&#;&#x;&#+;"},
      {"&#0;", std::string("\0", 1)},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&LT; &unknown; & ;", "&LT; &unknown; & ;"},
      {"&&lt;", "&<"},
      {"&amp", "&amp"},
      {"&#99999999999;", "&#99999999999;"},
      {"&#00000000000000000000000000000060;", "&#00000000000000000000000000000060;"},
  };
  for (const auto& [text, decoded] : cases) {
    EXPECT_EQ(decode_html_entities(text), decoded) << text;
  }
}

}  // namespace
}  // namespace corvanta
