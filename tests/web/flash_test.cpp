// Notices, the flash block, and the error answers of the web UI with and without htmx.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/server_context.hpp"
#include "support/catalog_language.hpp"
#include "support/test_router.hpp"
#include "web/flash.hpp"
#include "web/access.hpp"
#include "web/guess_limit.hpp"
#include "web/layers.hpp"
#include "web/live_scope.hpp"
#include "web/router.hpp"
#include "web/web_error.hpp"

namespace quarrytide {
namespace {

using ::testing::HasSubstr;

// Each case pairs a notice with its English text, its Italian text and its level. Notices that
// only carry text given by the caller, such as PlainFailure or RefreshFailed, read the same in
// both languages. notice_message leaves '<' and '&' raw in the PlainFailure case; escaping is left
// to render_flash in the next test.
TEST(Notices, TextsAndLevelsOfEveryKind) {
  struct Case {
    Notice notice;
    const char* english;
    const char* italian;
    std::string_view level;
  };
  const Case cases[] = {
      {notice::Started{"home", "backing up"}, "home: backing up", "home: backing up", "success"},
      {notice::Refreshing{"home"}, "home: refreshing", "home: aggiornamento in corso", "success"},
      {notice::RefreshingRepo{"home", "usb"}, "home: refreshing usb", "home: aggiornamento di usb in corso", "success"},
      {notice::Stopping{"home"}, "home: stopping", "home: arresto in corso", "warning"},
      {notice::Dismissed{"home"}, "home: dismissed", "home: ignorato", "success"},
      {notice::Notified{"home"}, "home: notification sent", "home: notifica inviata", "success"},
      {notice::NotNotified{"home", "refused"}, "home: notification failed: refused",
       "home: notifica non riuscita: refused", "failure"},
      {notice::TestNotified{}, "test notification sent", "notifica di prova inviata", "success"},
      {notice::FolderNotOpened{}, "the folder did not open: the server's log says why",
       "la cartella non si è aperta: il log del server dice perché", "failure"},
      {notice::TestNotNotified{"x"}, "test notification failed: x", "notifica di prova non riuscita: x", "failure"},
      {notice::DestinationNotAbsolute{}, "the destination must be an absolute path",
       "la destinazione deve essere un percorso assoluto", "failure"},
      {notice::PlainFailure{"as <given> & kept"}, "as <given> & kept", "as <given> & kept", "failure"},
      {notice::OtherPlainFailure{"other"}, "other", "other", "failure"},
      {notice::NotSubmitted{"home", "busy"}, "home: busy", "home: busy", "failure"},
      {notice::RefreshFailed{"no rustic"}, "no rustic", "no rustic", "failure"},
      {notice::SetupNotSaved{"disk full"}, "not saved: disk full", "non salvato: disk full", "failure"},
      {notice::NotRunningHere{"home"}, "home: not running here", "home: non in esecuzione qui", "failure"},
      {notice::NothingToDismiss{"home"}, "home: nothing to dismiss", "home: niente da ignorare", "failure"},
      {notice::CannotStop{"gone"}, "cannot stop: gone", "impossibile arrestare: gone", "failure"},
      {notice::CannotDismiss{"gone"}, "cannot dismiss: gone", "impossibile ignorare: gone", "failure"},
  };
  for (const auto& c : cases) {
    // The English text labels each failure, so a failing case can be found among the twenty.
    SCOPED_TRACE(c.english);
    // The level is checked with no language set, so every case must have the same level in every
    // language.
    EXPECT_EQ(notice_level(c.notice), c.level);
    {
      InLanguage english("en");
      EXPECT_EQ(notice_message(c.notice), c.english);
    }
    InLanguage italian("it");
    EXPECT_EQ(notice_message(c.notice), c.italian);
  }
  // A failed run reads in the language of the page that shows it.
  const Notice failed = notice::RunFailed{"home", run_result::NoTargetListed{}};
  EXPECT_EQ(notice_level(failed), "failure");
  InLanguage english("en");
  const auto in_english = notice_message(failed);
  // The Italian override is created while the English one is still alive, so it is the language
  // that applies at the next call.
  InLanguage italian("it");
  const auto in_italian = notice_message(failed);
  EXPECT_THAT(in_english, ::testing::StartsWith("home: "));
  EXPECT_NE(in_english, in_italian);
}

TEST(Flash, TheBlockIsEscapedAndTargetsTheFlashHolder) {
  InLanguage english("en");
  // Each of the four characters becomes a decimal numeric reference: '<' becomes &#60;, '>' &#62;,
  // '&' &#38; and '"' &#34;.
  EXPECT_EQ(render_flash(Flash{"a <b> & \"c\"", "failure"}),
            "<div class=\"flash failure\">a &#60;b&#62; &#38; &#34;c&#34;</div>");
  // flash_response answers 200 with the notice's block, and its hx-retarget and hx-reswap headers
  // make htmx replace the inside of #flash rather than the element that sent the request.
  const auto stopping = flash_response(notice::Stopping{"home"});
  EXPECT_EQ(stopping.status, 200u);
  EXPECT_EQ(stopping.body, "<div class=\"flash warning\">home: stopping</div>");
  EXPECT_EQ(stopping.headers.get("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(stopping.headers.get("hx-retarget"), "#flash");
  EXPECT_EQ(stopping.headers.get("hx-reswap"), "innerHTML");
  // A notice given as a web error gets 422 with the same retarget; the caller's "<gone>" is
  // escaped only after it is put into the message text.
  const auto refused = web_error_response(web_error::Notice{notice::CannotStop{"<gone>"}});
  EXPECT_EQ(refused.status, 422u);
  EXPECT_EQ(refused.body, "<div class=\"flash failure\">cannot stop: &#60;gone&#62;</div>");
  EXPECT_EQ(refused.headers.get("hx-retarget"), "#flash");
}

TEST(Flash, ErrorAnswersToHtmxAreEscapedFlashBlocksWithTheirStatus) {
  InLanguage english("en");
  // Plain-text answers must return this text unchanged, as the 500 case shows, while every flash
  // block must leave no "<script>" in its body.
  const std::string hostile = "collection <script>alert(1)</script> not found";
  struct Case {
    WebError error;
    unsigned status;
    std::string plain;  // the body without hx-request
  };
  // The 422 case is answered as a flash block even without htmx, so its empty plain body is never
  // compared.
  const Case cases[] = {
      {web_error::NotFound{{MissingKind::Page}}, 404, "page not found\n"},
      {web_error::Internal{hostile}, 500, hostile + "\n"},
      {web_error::Notice{notice::PlainFailure{hostile}}, 422, ""},
  };
  ServerContext server;
  server.tokens.admin_token = "t";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The router is rebuilt for each case because its handler refers to the current c.
    const auto router =
        make_test_router({{RouteKind::Login, "GET", [&](WebRequest&, Respond respond) { respond(web_error_response(c.error)); }}},
                    RouterLayers{.page = page_middleware(std::shared_ptr<const ServerContext>(&server, [](auto*) {}),
                                                         std::make_shared<GuessLimit>(), {}, ServerNames{})});
    for (const bool htmx : {false, true}) {
      WebRequest request;
      request.method = "GET";
      request.target = request.path = "/login";
      if (htmx) request.headers.set("hx-request", "true");
      std::optional<WebResponse> answer;
      router->handle(request, [&](WebResponse response) { answer = std::move(response); });
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, c.status);
      // no-store is required on each answer, plain or flash.
      EXPECT_EQ(answer->headers.get("cache-control"), "no-store");
      if (htmx || c.status == 422) {
        EXPECT_THAT(answer->body, ::testing::StartsWith("<div class=\"flash failure\">"));
        EXPECT_EQ(answer->body.find("<script>"), std::string::npos) << answer->body;
        EXPECT_EQ(answer->headers.get("hx-retarget"), "#flash");
        EXPECT_EQ(answer->headers.get("hx-reswap"), "innerHTML");
      } else {
        EXPECT_EQ(answer->body, c.plain);
        EXPECT_EQ(answer->headers.get("content-type"), "text/plain; charset=utf-8");
      }
    }
  }
}

TEST(PageLayer, ReplacesA404ForABrowsersPageNavigationOnly) {
  InLanguage english("en");
  ServerContext server;
  server.tokens.admin_token = "t";
  std::vector<std::string> asked;
  // Each call records message, base and login state as "message|base|in-or-out", so a case can
  // check all three at once and also that the page was asked exactly once.
  const NotFoundPage page = [&](std::string_view message, std::string_view base, bool logged_in) {
    asked.push_back(std::string(message) + "|" + std::string(base) + "|" + (logged_in ? "in" : "out"));
    WebResponse response;
    response.status = 200;
    response.body = "<html>missing</html>";
    return response;
  };
  const auto router = make_test_router(
      {{RouteKind::Login, "GET",
        [](WebRequest&, Respond respond) { respond(plain_text_response(404, std::string(5000, 'x'))); }}},
      RouterLayers{.page = page_middleware(std::shared_ptr<const ServerContext>(&server, [](auto*) {}),
                                           std::make_shared<GuessLimit>(), page, ServerNames{})});
  struct Case {
    const char* method;
    const char* target;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* asked;  // nullptr: the plain answer stays
  };
  const Case cases[] = {
      {"GET", "/nope", {{"accept", "text/html,*/*;q=0.8"}}, "page not found|/sub|out"},
      {"GET", "/nope", {{"accept", "*/*"}}, nullptr},
      {"GET", "/nope", {}, nullptr},
      {"HEAD", "/nope", {{"accept", "text/html"}}, nullptr},
      {"GET", "/nope", {{"accept", "text/html"}, {"hx-request", "true"}}, nullptr},
      {"GET", "/login", {{"accept", "text/html"}}, "|/sub|out"},  // too long to read: no message
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    asked.clear();
    WebRequest request;
    request.method = c.method;
    request.target = request.path = c.target;
    // x-forwarded-prefix becomes the base passed to the page; it is set on every case, so "/sub"
    // must be taken from it.
    request.headers.set("x-forwarded-prefix", "/sub");
    for (const auto& [name, value] : c.headers) request.headers.set(name, value);
    std::optional<WebResponse> answer;
    router->handle(request, [&](WebResponse response) { answer = std::move(response); });
    ASSERT_TRUE(answer);
    // The page function answers 200, yet the status stays 404: only the body is replaced.
    EXPECT_EQ(answer->status, 404u);
    EXPECT_EQ(answer->headers.get("cache-control"), "no-store");
    if (c.asked) {
      EXPECT_THAT(asked, ::testing::ElementsAre(c.asked));
      EXPECT_EQ(answer->body, "<html>missing</html>");
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
}

TEST(LiveUpdateScope, CarriesTheScopeAndTheChangeCounter) {
  ServerContext server;
  // Both marks move the shared change counter, so the scope's v is checked against a counter that
  // has already advanced.
  server.changes.mark_collection_changed("home");
  server.changes.mark_all_changed();
  // No repository is given, so repo stays empty, and log stays empty too.
  const auto scope = live_update_scope(7, "home", std::nullopt, server);
  EXPECT_EQ(scope.run, 7);
  EXPECT_EQ(scope.collection, "home");
  EXPECT_FALSE(scope.repo);
  EXPECT_FALSE(scope.log);
  EXPECT_EQ(scope.v, server.changes.current().counter);
}

}  // namespace
}  // namespace quarrytide
