/*
 * Tests web_error_response, whose answers are plain text in the thread's language with a trailing
 * newline. Also checks, case by case, which X-Forwarded-Prefix values request_base_path keeps,
 * trims or rejects.
 */
#include "web/web_error.hpp"

#include <gtest/gtest.h>

#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

TEST(WebError, AnswersArePlainText) {
  InLanguage english("en");
  const auto page = web_error_response(web_error::NotFound{{MissingKind::Page}});
  EXPECT_EQ(page.status, 404u);
  EXPECT_EQ(page.body, "page not found\n");
  EXPECT_EQ(page.headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(web_error_response(web_error::NotFound{{MissingKind::Asset}}).body, "asset not found\n");
  const auto internal = web_error_response(web_error::Internal{"disk on fire"});
  EXPECT_EQ(internal.status, 500u);
  EXPECT_EQ(internal.body, "disk on fire\n");
  // The same NotFound kind gives the Italian text once the thread's language changes.
  InLanguage italian("it");
  EXPECT_EQ(web_error_response(web_error::NotFound{{MissingKind::Asset}}).body, "risorsa non trovata\n");
}

TEST(WebError, BasePathFromTheProxyPrefix) {
  struct Case {
    const char* prefix;  // nullptr: no header
    const char* base;
  };
  // Trailing slashes are trimmed, so "/sub///" gives "/sub" and "/" gives "". A missing or doubled
  // leading slash, a space, a tab, a '?' or non-ASCII bytes all give "".
  const Case cases[] = {
      {nullptr, ""},        {"/backup/", "/backup"}, {"/backup", "/backup"}, {"backup", ""},
      {"//other", ""},      {"/a b", ""},            {"/", ""},              {"/a/b_c-d.e~f", "/a/b_c-d.e~f"},
      {"/caf\xC3\xA9", ""}, {"/a\tb", ""},                {"/sub///", "/sub"},     {"/sub?x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix ? c.prefix : "(none)");
    WebRequest request;
    if (c.prefix) request.headers.set("X-Forwarded-Prefix", c.prefix);
    EXPECT_EQ(request_base_path(request), c.base);
  }
}

}  // namespace
}  // namespace quarrytide
