/*
 * Checks the layout that wraps every page's content: the head, the header, the icon sprite, main
 * and the footer, with every asset and link under the base path. chrome builds a fixed PageChrome
 * whose asset paths carry distinct version queries, so each one can be found in the output. page
 * wraps the content and fails the test on a render error. The cases cover plain and live main
 * elements, the escaping of title and host, the optional host badge and logout button, the
 * sprite's icons, Italian texts, and a failed content render turned into a paragraph.
 */
#include "ui/page_frame.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/version.hpp"
#include "support/catalog_language.hpp"
#include "ui/page_checks.hpp"

namespace quarrytide {
namespace {

// The default host "desk" fills the header badge. The light and dark colors feed the page's theme
// color meta content.
PageChrome chrome(std::string host = "desk") {
  return PageChrome{
      .host = std::move(host),
      .assets = {.logo_svg = "/assets/logo.svg?v=1",
                 .icon_png = "/assets/icon.png?v=2",
                 .manifest = "/assets/manifest.webmanifest?v=3",
                 .style_css = "/assets/style.css?v=4",
                 .htmx_js = "/assets/htmx.min.js?v=5",
                 .sse_js = "/assets/hx-sse.min.js?v=6",
                 .app_js = "/assets/app.js?v=7",
                 .light_color = "hsl(30 8% 98%)",
                 .dark_color = "hsl(220 5.5% 9%)"},
  };
}

std::string page(std::string_view title, std::optional<LiveQuery> live, std::string content,
                 std::string_view base = "", bool logged_in = false, PageChrome frame_chrome = chrome()) {
  // value_or("") lets a failed render continue with empty text once the EXPECT has recorded the
  // error.
  auto rendered = wrap_in_layout(frame_chrome, title, std::move(live), logged_in, base, std::move(content));
  EXPECT_TRUE(rendered.has_value()) << to_text(rendered.error());
  return rendered.value_or("");
}

TEST(PageFrame, PageWithoutLiveUpdatesHasAPlainMain) {
  InLanguage english("en");
  const std::string html = page("Collections", std::nullopt, "<p>hi</p>", "/sub");
  // The exact opening, including the two newlines before the doctype, pins how the layout begins.
  EXPECT_TRUE(html.starts_with("\n\n<!doctype html>\n<html lang=\"en\">\n<head>\n")) << html.substr(0, 40);
  EXPECT_TRUE(html.ends_with("</body>\n</html>"));
  EXPECT_NE(html.find("<title>Collections | Quarrytide</title>"), std::string::npos);
  // Without a live query, main carries no attributes and the footer has no live dot.
  EXPECT_NE(html.find("\n<main><p>hi</p></main>\n"), std::string::npos);
  EXPECT_EQ(html.find("hx-sse:connect"), std::string::npos);
  EXPECT_EQ(html.find("hx-swap"), std::string::npos);
  EXPECT_EQ(html.find("id=\"live\""), std::string::npos);
  EXPECT_NE(html.find(fmt::format("<footer><a href=\"{}\" title=\"Source code\">Quarrytide {}</a></footer>",
                                  source_code_address, program_version)),
            std::string::npos);
  // Every asset path is prefixed with the base path.
  EXPECT_NE(html.find("<link rel=\"stylesheet\" href=\"/sub/assets/style.css?v=4\">"), std::string::npos);
  // The page's own script comes first and holds the first render back, so that its listeners
  // are there before htmx's first request and the page's first view transition.
  const auto app = html.find("<script type=\"module\" blocking=\"render\" src=\"/sub/assets/app.js?v=7\"></script>\n");
  EXPECT_NE(app, std::string::npos);
  // The app script must come before htmx's script in the document.
  EXPECT_LT(app, html.find("/sub/assets/htmx"));
  // The dark color given in chrome appears as a theme color value.
  EXPECT_NE(html.find("content=\"hsl(220 5.5% 9%)\""), std::string::npos);
  EXPECT_NE(html.find("<a class=\"brand\" href=\"/sub/\"><img class=\"logo\" src=\"/sub/assets/logo.svg?v=1\" alt=\"\">"
                      "Quarrytide</a>\n  <span class=\"host\">desk</span>\n"),
            std::string::npos);
  EXPECT_EQ(html.find("hx-post"), std::string::npos);
  EXPECT_EQ(html5_parse_error(html), "");
  EXPECT_EQ(inline_code_in(html), "");
}

TEST(PageFrame, LivePageConnectsToItsEventsLink) {
  InLanguage english("en");
  const std::string content = "<p>x</p>";
  const std::uint64_t h = fnv1a_64(content);
  // After v and h, the query parameters follow a fixed order: collection, repo, run, then log and
  // at from the cursor, then from. Each value is percent-encoded with '/' kept, and each '&' is
  // written as &amp; inside the attribute.
  const struct {
    const char* label;
    LiveQuery live;
    std::string query;
  } cases[] = {
      {"overview", LiveQuery{.v = 7}, ""},
      {"collection", LiveQuery{.collection = "a&b c", .v = 7}, "&amp;collection=a%26b%20c"},
      {"everything",
       LiveQuery{.run = -3, .log = LogCursor{5, 1024}, .collection = "x/y", .repo = "a\"b", .from = 2000, .v = 7},
       "&amp;collection=x/y&amp;repo=a%22b&amp;run=-3&amp;log=5&amp;at=1024&amp;from=2000"},
  };
  for (const auto& c : cases) {
    const std::string html = page("T", c.live, content, "/sub");
    // A live main also gets morph swapping and closes its stream on the "gone" event.
    EXPECT_NE(html.find(fmt::format("<main hx-sse:connect=\"/sub/events?v=7&amp;h={}{}\" hx-swap=\"innerMorph\" "
                                    "hx-sse:close=\"gone\"><p>x</p></main>",
                                    h, c.query)),
              std::string::npos)
        << c.label;
    // A live page puts the status dot first in the footer, with a text for each connection state.
    EXPECT_NE(html.find("<footer><span class=\"dot\" id=\"live\" title=\"live\" data-live=\"live\" "
                        "data-connecting=\"connecting...\" data-lost=\"reconnecting...\"><span class=\"sr\">live "
                        "</span></span><a href="),
              std::string::npos)
        << c.label;
    EXPECT_EQ(html5_parse_error(html), "") << c.label;
  }
}

TEST(PageFrame, TitleIsEscapedAndContentIsNot) {
  InLanguage english("en");
  // The title is escaped while the content is inserted exactly as given, so the content's own
  // renderer must escape what it holds.
  const std::string html = page("a<b \"c\"", std::nullopt, "<em>as is</em>");
  EXPECT_NE(html.find("<title>a&#60;b &#34;c&#34; | Quarrytide</title>"), std::string::npos);
  EXPECT_NE(html.find("<main><em>as is</em></main>"), std::string::npos);
}

TEST(PageFrame, HostBadgeAndLogoutButtonAreOptional) {
  InLanguage english("en");
  // With an empty host the badge is left out, but the layout keeps its blank lines around the
  // spacer.
  const std::string without_host = page("T", std::nullopt, "", "", false, chrome(""));
  EXPECT_NE(without_host.find("Quarrytide</a>\n  \n  <span class=\"spacer\"></span>\n  \n</header>"),
            std::string::npos);
  EXPECT_EQ(without_host.find("class=\"host\""), std::string::npos);

  // Logging in adds the logout button, which posts to the base's logout path, and the host badge
  // is escaped.
  const std::string logged_in = page("T", std::nullopt, "", "/b", true, chrome("<pc>"));
  EXPECT_NE(logged_in.find("<span class=\"host\">&#60;pc&#62;</span>"), std::string::npos);
  EXPECT_NE(logged_in.find("  <button class=\"btn\" hx-post=\"/b/logout\"><svg class=\"i\" aria-hidden=\"true\">"
                           "<use href=\"#logout\"/></svg><span class=\"label\">Log out</span></button>\n"),
            std::string::npos);
  EXPECT_EQ(html5_parse_error(logged_in), "");
}

TEST(PageFrame, SpriteHoldsTheIcons) {
  InLanguage english("en");
  const std::string html = page("T", std::nullopt, "");
  const auto start = html.find("<div hidden><svg xmlns=\"http://www.w3.org/2000/svg\">");
  const auto end = html.find("</svg>\n</div>\n<div class=\"page\">");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string sprite = html.substr(start, end - start);
  std::size_t symbols = 0;
  for (std::size_t at = 0; (at = sprite.find("<symbol id=\"", at)) != std::string::npos; ++at) ++symbols;
  // 22 symbols, each one listed below with a 24 by 24 viewBox.
  EXPECT_EQ(symbols, 22u);
  for (const char* id : {"backup", "add", "copy", "check", "prune", "refresh", "close", "dir", "folder", "file",
                         "symlink", "download", "restore", "test", "clock", "logout", "snapshot", "recreate",
                         "search", "diff", "disk", "cloud"}) {
    EXPECT_NE(sprite.find(fmt::format("<symbol id=\"{}\" viewBox=\"0 0 24 24\"", id)), std::string::npos) << id;
  }
}

TEST(PageFrame, ItalianPagesCarryTheirLanguage) {
  InLanguage italian("it");
  const std::string first = page("Collezioni", LiveQuery{.v = 1}, "<p>x</p>");
  EXPECT_NE(first.find("<html lang=\"it\">"), std::string::npos);
  EXPECT_NE(first.find("data-copied=\"Copiato\""), std::string::npos);
  EXPECT_NE(first.find("title=\"Codice sorgente\""), std::string::npos);
  // Rendering the same input twice gives the same page.
  EXPECT_EQ(first, page("Collezioni", LiveQuery{.v = 1}, "<p>x</p>"));
}

TEST(PageFrame, AFailedContentRenderBecomesAParagraph) {
  InLanguage english("en");
  // A missing-value error becomes a paragraph naming the template and the value, with the value
  // escaped, while a successful render passes through as is.
  std::expected<std::string, TemplateError> failed =
      std::unexpected(TemplateError{TemplateError::MissingValue{"x.html", "<name>"}});
  EXPECT_EQ(content_or_failure(std::move(failed)), "<p>template x.html: no value &#34;&#60;name&#62;&#34;</p>");
  EXPECT_EQ(content_or_failure(std::string("<p>ok</p>")), "<p>ok</p>");
}

}  // namespace
}  // namespace quarrytide
