/*
 * Checks the conversion of arbitrary HTML into the small tag sets of two services by running each
 * input through html_to_tag_subset with the Telegram and the Pushover subset and comparing the
 * exact output. The cases cover renamed tags, block elements turned into line breaks, repair of
 * unclosed and misnested tags, dropped stray closers and head content, escaping of bare text,
 * attribute filtering and whitespace handling. apply_text_hook is checked on its own: a hook may
 * return replacement text for a segment, and when it returns nothing, or the hook is empty, the
 * segment is copied.
 */
#include "convert/tag_subset.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

struct Case {
  const char* html;
  const char* telegram;
  const char* pushover;
};

TEST(HtmlToTagSubset, TelegramAndPushover) {
  // Telegram gets CRLF line breaks and Pushover gets <br>. Telegram keeps pre and tg-emoji while
  // Pushover keeps font color and turns pre into text with breaks. Attributes are rewritten in
  // double quotes and others, such as target and size, are dropped. A paragraph end followed by
  // <br> yields a single break.
  const Case cases[] = {
      {"<strong>A</strong> <em>b</em>", "<b>A</b> <i>b</i>", "<b>A</b> <i>b</i>"},
      {"<p>one</p><p>two</p>", "one\r\ntwo", "one<br>two"},
      {"<ul><li>x</li><li>y</li></ul>", "- x\r\n- y", "- x<br>- y"},
      {"<b><i>x</b>", "<b><i>x</i></b>", "<b><i>x</i></b>"},
      {"<i>x", "<i>x</i>", "<i>x</i>"},
      {"a</b>b", "ab", "ab"},
      {"a<br><br>b", "a\r\n\r\nb", "a<br><br>b"},
      {"<p>a</p><br>b", "a\r\nb", "a<br>b"},
      {"<title>T</title>Body", "Body", "Body"},
      {"<head><b>x</b></head>y", "<b></b>y", "<b></b>y"},
      {"x\n  y", "x\r\ny", "x y"},
      {"<pre>a\n b</pre>", "<pre>a\n b</pre>", "a<br> b"},
      {"1 < 2 & 3", "1 &lt; 2 &amp; 3", "1 &lt; 2 &amp; 3"},
      {"<a href='x\"&lt;' target=_blank>l</a>", "<a href=\"x&quot;&lt;\">l</a>", "<a href=\"x&quot;&lt;\">l</a>"},
      {"<font color=red size=2>c</font>", "c", "<font color=\"red\">c</font>"},
      {"<h1>T</h1>x", "<b>T</b>\r\nx", "<b>T</b><br>x"},
      {"<tg-emoji emoji-id=5>e</tg-emoji>", "<tg-emoji emoji-id=\"5\">e</tg-emoji>", "e"},
      {"<b/>x", "<b></b>x", "<b></b>x"},
      {"  <div> a </div> <br> ", "a", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(html_to_tag_subset(c.html, telegram_tag_subset()), c.telegram);
    EXPECT_EQ(html_to_tag_subset(c.html, pushover_tag_subset()), c.pushover);
  }
}

TEST(ApplyTextHook, ReplacesOrCopies) {
  // Appends an exclamation mark unless the flag passed in is 0.
  const TextHook upper{[](std::string_view segment, unsigned char flag) -> std::optional<std::string> {
                         if (flag == 0) return std::nullopt;
                         return std::string(segment) + "!";
                       },
                       1};
  EXPECT_EQ(apply_text_hook(upper, "a"), "a!");
  // The same function with flag 0 returns nothing, so the segment is copied unchanged.
  EXPECT_EQ(apply_text_hook(TextHook{upper.replace, 0}, "a"), "a");
  EXPECT_EQ(apply_text_hook(TextHook{}, "a"), "a");
}

}  // namespace
}  // namespace corvanta
