/*
 * Renders the login form and the login page and checks the exact markup. The checks cover where
 * the token is said to be, the escaping of the host and the path, and the single error line shown
 * for a wrong token. form renders into a string and fails the test on a render error. count counts
 * non-overlapping matches.
 */
#include "ui/login_form.hpp"

#include <gtest/gtest.h>

#include "support/catalog_language.hpp"
#include "ui/page_checks.hpp"

namespace quarrytide {
namespace {

std::string form(const LoginForm& login, std::string_view base = "") {
  std::string out;
  // render_login_form appends to out and returns only success or an error, so the helper returns
  // the buffer.
  auto rendered = render_login_form(login, base, out);
  EXPECT_TRUE(rendered.has_value()) << to_text(rendered.error());
  return out;
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++found;
  return found;
}

TEST(LoginForm, TellsWhereTheTokenIs) {
  InLanguage english("en");
  // The exact string pins the whitespace: a line of two spaces stands where the error paragraph
  // goes when the token was right.
  EXPECT_EQ(form({.host = "desk", .token_file = "/state/admin-token", .wrong = false}, "/sub"),
            "\n<form class=\"card login\" method=\"post\" action=\"/sub/login\">\n"
            "  <h1>Log in</h1>\n"
            "  <p class=\"muted\">The token is in /state/admin-token on desk. Or run “quarrytide serve --open” there "
            "to log in without it</p>\n"
            "  <input type=\"password\" name=\"token\" placeholder=\"Token\" aria-label=\"Token\" "
            "autocomplete=\"current-password\" autofocus required>\n"
            "  \n"
            "  <button class=\"btn primary\">Log in</button>\n"
            "</form>");
  // Without a token file the text names the environment setting instead, and an empty host still
  // leaves " on ." in the sentence.
  const std::string from_setting = form({.host = "", .token_file = std::nullopt, .wrong = false});
  EXPECT_NE(from_setting.find("The token is set in QUARRYTIDE_ADMIN_TOKEN on . Or run"), std::string::npos);
  // The host and the path are both escaped with numeric references.
  const std::string hostile = form({.host = "a\"b", .token_file = "/x<y>", .wrong = false});
  EXPECT_NE(hostile.find("in /x&#60;y&#62; on a&#34;b."), std::string::npos);
}

TEST(LoginForm, AWrongTokenShowsOneError) {
  InLanguage english("en");
  // A form that is not marked wrong has no error paragraph at all.
  EXPECT_EQ(count(form({.wrong = false}), "class=\"error\""), 0u);
  const std::string wrong = form({.wrong = true});
  EXPECT_EQ(count(wrong, "Wrong token"), 1u);
  // The error paragraph sits between the token input and the button.
  EXPECT_NE(wrong.find("required>\n  <p class=\"error\">Wrong token</p>\n  <button"), std::string::npos);
}

TEST(LoginForm, PageParsesWithoutLiveUpdatesOrLogout) {
  InLanguage english("en");
  // The page is rendered without a live query and not logged in, so no events link, live dot or
  // logout button appears, even though the form shows its error.
  const auto page = render_login_page({.host = "desk", .assets = {}}, {.host = "desk", .wrong = true}, "");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<title>Log in | Quarrytide</title>"), std::string::npos);
  EXPECT_NE(page->find("<main>\n<form class=\"card login\""), std::string::npos);
  EXPECT_EQ(page->find("hx-post"), std::string::npos);
  EXPECT_EQ(page->find("id=\"live\""), std::string::npos);
  EXPECT_EQ(html5_parse_error(*page), "");
  EXPECT_EQ(inline_code_in(*page), "");
}

}  // namespace
}  // namespace quarrytide
