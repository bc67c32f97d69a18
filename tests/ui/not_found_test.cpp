/*
 * Checks the not-found content and its wrapped page. The message's first letter is capitalised by
 * the full Unicode mapping, markup in the message is escaped, an empty message falls back to a
 * default, and the way back link carries the base. The content helper renders into a string and
 * fails the test on a render error.
 */
#include "ui/not_found.hpp"

#include <gtest/gtest.h>

#include "support/catalog_language.hpp"
#include "ui/page_checks.hpp"
#include "ui/page_frame.hpp"
#include "ui/page_texts.hpp"

namespace quarrytide {
namespace {

TEST(NotFound, CapitalisesByTheFullUnicodeMapping) {
  // Only the first character is upper-cased, by full mapping, so ß becomes "SS". The rest is
  // lower-cased, as "ÉCOLE" shows, while a lower-case ß later in the message stays. An empty
  // message stays empty.
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"run not found", "Run not found"},
      {"ßx", "SSx"},
      {"ÉCOLE", "École"},
      {"élan ß", "Élan ß"},
      {"x", "X"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(capitalized_message(c.message), c.shown) << c.message;
}

std::string content(std::string_view message, std::string_view base) {
  std::string out;
  auto rendered = render_not_found(message, base, out);
  EXPECT_TRUE(rendered.has_value()) << to_text(rendered.error());
  return out;
}

TEST(NotFound, ContentShowsTheMessageAndTheWayBack) {
  InLanguage english("en");
  EXPECT_EQ(content("run not found", "/sub"),
            "\n<section class=\"not-found\">\n  <h1>404</h1>\n  <p class=\"muted\">Run not found</p>\n"
            "  <a class=\"btn\" href=\"/sub/\">Back to collections</a>\n</section>");
  // An empty message shows the default "Not found".
  EXPECT_NE(content("", "").find("<p class=\"muted\">Not found</p>"), std::string::npos);
  // Markup in the message is escaped, and its first letter is still capitalised.
  EXPECT_NE(content("no <b>x</b>", "").find("<p class=\"muted\">No &#60;b&#62;x&#60;/b&#62;</p>"), std::string::npos);
}

TEST(NotFound, WrappedPageParses) {
  InLanguage italian("it");
  // The heading text for not-found becomes the page title, with no live query and not logged in.
  const std::string page =
      wrap_in_layout({}, heading_text(HeadingText::NotFound), std::nullopt, false, "", content("", "")).value();
  EXPECT_NE(page.find("<title>Non trovato | Quarrytide</title>"), std::string::npos);
  EXPECT_NE(page.find("Torna alle collezioni"), std::string::npos);
  EXPECT_EQ(html5_parse_error(page), "");
  EXPECT_EQ(inline_code_in(page), "");
}

}  // namespace
}  // namespace quarrytide
