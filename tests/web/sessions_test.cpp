// Sessions, the access layers, login and logout, answered in-process through the router that the
// server builds, with injected peers, random bytes and store clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "server/login_link.hpp"
#include "server/server_context.hpp"
#include "state/logins.hpp"
#include "state/state_store.hpp"
#include "support/catalog_language.hpp"
#include "support/fake_random.hpp"
#include "support/manual_clock.hpp"
#include "support/process.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_router.hpp"
#include "web/access.hpp"
#include "web/guess_limit.hpp"
#include "web/layers.hpp"
#include "web/router.hpp"
#include "web/serve_web.hpp"

namespace quarrytide {
namespace {

using ::testing::HasSubstr;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Admin token given to the server by the fixture. Tests log in with it, send it as a bearer token,
// derive bindings from it, and check that no answer body ever contains it.
constexpr std::string_view admin = "admin-token-value";
// Metrics token. The access tests show it opens /status and /metrics, while pages get 403 and the
// login form refuses it.
constexpr std::string_view metrics = "metrics-token-value";
// Start of the shared manual clock. Session expiry, the stale record and login-code lifetimes are
// all computed relative to it.
const Timestamp start_time{1'772'330'413, 0};

// Fixture for in-process server tests. One ManualClock is shared by the store, the services and
// the router hooks, so advancing it moves session expiry, login-code lifetime and guessing waits
// together.
class Sessions : public ::testing::Test {
 protected:
  // Tokens are set first and the store gets the manual clock before it is handed to the services.
  // That way lookups made through the router measure expiry against the test's time.
  Sessions() {
    server->tokens = Tokens{.admin_token = std::string(admin), .metrics_token = std::string(metrics)};
    auto opened = open_state_database(folder.path());
    EXPECT_TRUE(opened);
    store = std::move(*opened);
    store.clock = clock;
    auto services = std::make_shared<Services>();
    services->store = store;
    services->clock = clock;
    auto configuration = std::make_shared<Configuration>();
    configuration->services = services;
    replace_configuration(*server, std::move(configuration));
    rebuild();
  }

  // The hooks take the current value of `random`, so after pointing it at another source the
  // router must be rebuilt for the change to reach /login.
  void rebuild() {
    router = must_route(build_router(server, WebHooks{.pages = stub_pages(), .random = random, .clock = clock}));
  }

  // Builds a request the way the server would and expects the router to answer through the
  // callback before `handle` returns. With no answer it still returns an empty WebResponse, so the
  // test carries on. `account` stands for the local account seen on the peer's connection; it
  // stays empty for remote peers.
  WebResponse call(std::string method, std::string target, Headers headers = {}, std::string body = {},
                   std::string peer = "127.0.0.1", std::optional<std::uint32_t> account = std::nullopt) {
    WebRequest request;
    request.client.account = account;
    request.method = std::move(method);
    request.target = target;
    // Drops any query: "/status?x=1" gives "/status". A target without '?' gets npos from find and
    // is kept whole.
    request.path = target.substr(0, target.find('?'));
    request.client.ip = std::move(peer);
    request.body = std::move(body);
    for (auto& [name, value] : headers) request.headers.append(name, value);
    std::optional<WebResponse> answer;
    router->handle(request, [&](WebResponse response) { answer = std::move(response); });
    EXPECT_TRUE(answer.has_value()) << "no answer to " << request.method << " " << target;
    return answer.value_or(WebResponse{});
  }

  // Posts the token as a form body and percent-encodes every byte except letters, digits and '-'.
  // For example " \t" becomes "%20%09", so surrounding blanks reach the server as they are.
  WebResponse log_in(std::string_view token, Headers headers = {}, std::string peer = "127.0.0.1",
                     std::optional<std::uint32_t> account = std::nullopt) {
    headers.emplace_back("content-type", "application/x-www-form-urlencoded");
    std::string body = "token=";
    for (const char c : token) {
      // The cast to unsigned char keeps bytes above 0x7F out of the negative range that isalnum
      // does not accept.
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
        body += c;
      } else {
        body += fmt_byte(c);
      }
    }
    return call("POST", "/login", std::move(headers), std::move(body), std::move(peer), account);
  }

  // Two upper-case hex digits of one byte: ' ' (0x20) gives "%20" and '\n' (0x0A) gives "%0A".
  static std::string fmt_byte(char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    return {'%', digits[byte >> 4], digits[byte & 15]};
  }

  // The "name=value" of a created session's cookie.
  static std::string cookie_of(const WebResponse& answer) {
    // No Set-Cookie header yields an empty string, and cutting at the first ';' removes the
    // attributes; without ';' the whole value is kept.
    const auto set = answer.headers.get("set-cookie").value_or("");
    return std::string(set.substr(0, set.find(';')));
  }

  // Logs in with the admin token from the loopback peer without an account and expects the 303
  // redirect of a successful login.
  std::string logged_in_cookie() {
    const auto answer = log_in(admin);
    EXPECT_EQ(answer.status, 303u);
    return cookie_of(answer);
  }

  // Reads the logins table straight from the database file with the sqlite3 program, so it counts
  // the rows really stored. Empty output counts as zero; stoul stops at the trailing newline.
  std::size_t sessions_kept() const {
    const auto result = run_program(
        {"/usr/bin/sqlite3", (folder.path() / state_file_name).string(), "SELECT count(*) FROM logins;"});
    return std::stoul(result.out.empty() ? "0" : result.out);
  }

  InLanguage english{"en"};
  // Declared before `store`, so the folder outlives the database opened inside it when members are
  // destroyed in reverse order.
  TemporaryFolder folder;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(start_time);
  StateStore store;
  CountingRandom counting;
  // Points at `counting` by default. A test swaps in a failing source and calls rebuild so the
  // router sees the change.
  const sys::RandomSource* random = &counting;
  std::shared_ptr<ServerContext> server = std::make_shared<ServerContext>();
  std::shared_ptr<const Router> router;
};

// Name matching is exact and case-sensitive: "xquarrytide" and "Quarrytide" miss, and a blank
// before '=' is no match. Blanks around a pair are trimmed, a pair without '=' is absent,
// "quarrytide=" gives a present empty value, and of two pairs the first wins.
TEST(SessionCookies, FindCookieSplitsTrimsAndMatchesTheWholeName) {
  struct Case {
    const char* header;
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"a=1; quarrytide=V; b=2", "V"},   {"  quarrytide=V  ", "V"},     {"quarrytide =V", std::nullopt},
      {"xquarrytide=V", std::nullopt},   {"quarrytide", std::nullopt},  {"quarrytide=", ""},
      {"Quarrytide=V", std::nullopt},    {"quarrytide=A;quarrytide=B", "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(find_cookie("quarrytide", c.header), c.value);
  }
  // Several Cookie headers are searched in order; other names are passed over, and the third
  // header's value is taken.
  HeaderList headers;
  headers.append("cookie", "quarrytide=caf\xC3\xA9");
  headers.append("cookie", "other=1");
  headers.append("cookie", "quarrytide=second");
  EXPECT_EQ(session_cookie_value(headers, "quarrytide"), "second") << "a value that is not ASCII is skipped";

  // Max-Age 31536000 is 365 × 86400 seconds. The "__Host-" name is the one that carries Secure,
  // and Max-Age=0 asks the browser to drop the cookie.
  EXPECT_EQ(session_set_cookie("quarrytide", "ab"), "quarrytide=ab; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
  EXPECT_EQ(session_expired_cookie("__Host-quarrytide"),
            "__Host-quarrytide=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict; Secure");
  // Two empty strings never match, and a length difference fails even when one token is a prefix
  // of the other.
  EXPECT_FALSE(tokens_match("", ""));
  EXPECT_FALSE(tokens_match("abc", "abcd"));
  EXPECT_TRUE(tokens_match("abc", "abc"));
}

// The port is cut only when it is all digits: "host:8a" stays whole, while "host:" loses its empty
// port. Brackets are stripped from IPv6. Bare "::1" is cut at its last colon, whose "1" reads as a
// port, which leaves ":".
TEST(SessionCookies, SplitHostPort) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"localhost:32110", "localhost"}, {"[::1]:32110", "::1"}, {"[::1]", "::1"}, {"127.0.0.1", "127.0.0.1"},
      {"::1", ":"},                     {"host:", "host"},      {"host:8a", "host:8a"},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(split_host_port(host), expected) << host;
}

TEST_F(Sessions, LoginSetsTheSessionCookieThatOpensTheProtectedPages) {
  // Blanks and line breaks around the submitted token are trimmed before it is compared.
  const auto answer = log_in(std::string(" \t") + std::string(admin) + " \n");
  EXPECT_EQ(answer.status, 303u);
  EXPECT_EQ(answer.headers.get("location"), "/");
  const auto set = std::string(answer.headers.get("set-cookie").value_or(""));
  EXPECT_TRUE(std::regex_match(
      set, std::regex("quarrytide=[0-9a-f]{64}; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict")))
      << set;
  const auto cookie = cookie_of(answer);
  // Only the digest of the secret is kept.
  const auto secret = cookie.substr(cookie.find('=') + 1);
  EXPECT_EQ(find_login_session(store, secret), std::nullopt);
  EXPECT_EQ(find_login_session(store, session_key(secret)), session_binding(admin, ClientAddress{}));

  EXPECT_NE(call("GET", "/status", {{"cookie", cookie}}).status, 401u);
  // A visitor who already holds a valid session, here among other cookies, is sent away from the
  // login page to "/#".
  const auto login_page = call("GET", "/login", {{"cookie", "a=b; " + cookie}});
  EXPECT_EQ(login_page.status, 303u);
  EXPECT_EQ(login_page.headers.get("location"), "/#");

  // Behind a proxy: the secure cookie name, and the base path in every target.
  const Headers proxied = {{"x-forwarded-proto", "https"}, {"x-forwarded-prefix", "/backup"}};
  const auto secure = log_in(admin, proxied);
  EXPECT_EQ(secure.headers.get("location"), "/backup/");
  EXPECT_THAT(std::string(secure.headers.get("set-cookie").value_or("")),
              ::testing::MatchesRegex("__Host-quarrytide=[0-9a-f]{64}; Path=/; Max-Age=31536000; HttpOnly; "
                                      "SameSite=Strict; Secure"));
  // Only the exact lower-case "https" selects the secure name; "HTTPS" gets the plain cookie. The
  // 11 characters compared are "quarrytide=".
  EXPECT_EQ(cookie_of(log_in(admin, {{"x-forwarded-proto", "HTTPS"}})).substr(0, 11), "quarrytide=");
}

TEST_F(Sessions, WrongTokensAndTheMetricsTokenGetTheFormAgain) {
  // The wrong tokens are the metrics token, the admin token with an extra character, without its
  // first character, with its first character replaced, and the empty token.
  for (const std::string& token : {std::string(metrics), std::string(admin) + "x", std::string(admin.substr(1)),
                                  std::string("B") + std::string(admin.substr(1)), std::string()}) {
    SCOPED_TRACE(token);
    // The peer comes from the token's length (19, 18, 16, 17 and 0), so each wrong guess comes
    // from its own address and none reaches the per-peer guessing limit.
    const auto answer = log_in(token, {}, "10.0.0." + std::to_string(token.size()));
    EXPECT_EQ(answer.status, 401u);
    EXPECT_THAT(answer.body, HasSubstr("Wrong token"));
    EXPECT_FALSE(answer.headers.get("set-cookie"));
  }
  EXPECT_EQ(sessions_kept(), 0u);
  // What the form reader refuses.
  EXPECT_EQ(call("POST", "/login", {}, "token=x").status, 415u);
  const Headers form = {{"content-type", "application/x-www-form-urlencoded"}};
  EXPECT_EQ(call("POST", "/login", form, "other=1").body, "Failed to deserialize form body: missing field `token`\n");
  EXPECT_EQ(call("POST", "/login", form, "token=a&token=b").status, 422u);
  EXPECT_EQ(call("POST", "/login", form, "token=%zz").status, 422u);
}

TEST_F(Sessions, LogoutEndsTheSessionsOfItsCookies) {
  // Three sessions: two plain, one secure. The logout below names only the first plain one and the
  // secure one, so exactly one must remain.
  const auto plain = logged_in_cookie();
  const auto secure = cookie_of(log_in(admin, {{"x-forwarded-proto", "https"}}));
  const auto other = logged_in_cookie();
  EXPECT_EQ(sessions_kept(), 3u);

  const auto answer = call("POST", "/logout", {{"cookie", plain + "; " + secure}});
  EXPECT_EQ(answer.status, 204u);
  EXPECT_EQ(answer.headers.get("hx-redirect"), "/login");
  std::vector<std::string> set;
  for (const auto& [name, value] : answer.headers.entries()) {
    if (name == "set-cookie") set.push_back(value);
  }
  // The expired cookies come for both names, secure first, whichever names the request carried.
  EXPECT_THAT(set, ::testing::ElementsAre("__Host-quarrytide=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict; Secure",
                                          "quarrytide=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"));
  EXPECT_EQ(sessions_kept(), 1u);

  // Once its row is deleted the plain cookie behaves like no login: a browser page redirects to
  // /login and /status answers 401 with text.
  const auto home = call("GET", "/", {{"cookie", plain}, {"accept", "text/html"}});
  EXPECT_EQ(home.status, 303u);
  EXPECT_EQ(home.headers.get("location"), "/login");
  const auto status = call("GET", "/status", {{"cookie", plain}});
  EXPECT_EQ(status.status, 401u);
  EXPECT_EQ(status.body, "log in first\n");
  EXPECT_NE(call("GET", "/status", {{"cookie", other}}).status, 401u) << "another browser stays logged in";

  // A bearer token carries no cookie: nothing changes, and the answer is the same.
  const auto bearer = call("POST", "/logout", {{"authorization", "Bearer " + std::string(admin)}});
  EXPECT_EQ(bearer.status, 204u);
  EXPECT_FALSE(bearer.headers.get("set-cookie"));
  EXPECT_EQ(sessions_kept(), 1u);
}

TEST_F(Sessions, ASessionEndsWhenItExpiresOrTheAdminTokenChanges) {
  const auto cookie = logged_in_cookie();
  const auto secret = cookie.substr(cookie.find('=') + 1);
  // A second session whose record expired one millisecond ago.
  ASSERT_TRUE(record_login_session(store, session_key("stale"), start_time + std::chrono::milliseconds(-1),
                                   session_key(admin)));
  EXPECT_EQ(call("GET", "/status", {{"cookie", "quarrytide=stale"}}).status, 401u);
  // A stale secure cookie wins over a valid plain one.
  EXPECT_EQ(call("GET", "/status", {{"cookie", "__Host-quarrytide=stale; " + cookie}}).status, 401u);

  // At one millisecond before start plus the lifetime the session still passes. One more
  // millisecond reaches the exact expiry instant, which is already refused.
  clock->set(start_time + std::chrono::seconds(session_lifetime_seconds) - std::chrono::milliseconds(1));
  EXPECT_NE(call("GET", "/status", {{"cookie", cookie}}).status, 401u);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(call("GET", "/status", {{"cookie", cookie}}).status, 401u);

  clock->set(start_time);
  // Changing the admin token ends existing sessions even within their lifetime, while the clock
  // stays at the start time.
  server->tokens.admin_token = "a-new-token";
  EXPECT_EQ(call("GET", "/status", {{"cookie", cookie}}).status, 401u);
}

TEST_F(Sessions, ALoginCodeLogsInOnceWithinItsLifetime) {
  // The login code is the link's fragment after '#', and log_in sends it in the token field like a
  // token.
  const auto code_of = [](const std::string& link) { return link.substr(link.find('#') + 1); };
  const auto first = login_link("http://127.0.0.1:32110/", store, counting);
  ASSERT_TRUE(first);
  EXPECT_EQ(log_in(code_of(*first)).status, 303u);
  EXPECT_EQ(log_in(code_of(*first)).status, 401u);

  const auto late = login_link("http://127.0.0.1:32110/", store, counting);
  ASSERT_TRUE(late);
  // Advancing by exactly the code's lifetime is enough to refuse it, and this code was never used.
  clock->advance(login_code_lifetime);
  EXPECT_EQ(log_in(code_of(*late)).status, 401u);
}

TEST_F(Sessions, AccessTable) {
  const auto cookie = logged_in_cookie();
  const std::string admin_bearer = "Bearer " + std::string(admin);
  const std::string metrics_bearer = "Bearer " + std::string(metrics);
  struct Who {
    const char* name;
    Headers headers;
  };
  // Seven ways of presenting credentials. A lower-case "bearer", a trailing blank or a missing
  // blank after "Bearer" make the header count as no valid token.
  const Who who[] = {
      {"anonymous", {}},
      {"session", {{"cookie", cookie}}},
      {"admin bearer", {{"authorization", admin_bearer}}},
      {"metrics bearer", {{"authorization", metrics_bearer}}},
      {"lower-case scheme", {{"authorization", "bearer " + std::string(admin)}}},
      {"trailing blank", {{"authorization", admin_bearer + " "}}},
      {"no blank", {{"authorization", "Bearer" + std::string(admin)}}},
  };
  // GET / (POST /logout for `Post`), GET /status and an asset, each asked as htmx, a GET and a POST.
  enum class Kind { Htmx, Get, Post };
  // A request passes when it is neither refused (401, 403) nor redirected to log in (303).
  const auto passes = [](unsigned status) { return status != 401 && status != 403 && status != 303; };
  int row = 0;
  for (const auto& w : who) {
    ++row;
    for (const auto kind : {Kind::Htmx, Kind::Get, Kind::Post}) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(static_cast<int>(kind)));
      // A peer of its own, so that wrong bearer tokens stay below the guessing limit.
      const std::string peer = "10.1." + std::to_string(row) + "." + std::to_string(static_cast<int>(kind));
      Headers headers = w.headers;
      if (kind == Kind::Htmx) headers.emplace_back("hx-request", "");
      const bool full = std::string_view(w.name) == "session" || std::string_view(w.name) == "admin bearer";
      const bool metrics_only = std::string_view(w.name) == "metrics bearer";
      const auto status = call("GET", "/status", headers, {}, peer);
      const auto asset = call("GET", "/assets/app.js", headers, {}, peer);
      // Last: a logout ends the session.
      const auto page =
          kind == Kind::Post ? call("POST", "/logout", headers, {}, peer) : call("GET", "/", headers, {}, peer);
      // Assets are served to everyone, with or without credentials, and may be cached for a year.
      EXPECT_EQ(asset.status, 200u);
      EXPECT_EQ(asset.headers.get("cache-control"), "public, max-age=31536000, immutable");
      if (full) {
        EXPECT_TRUE(passes(page.status)) << page.status;
        EXPECT_TRUE(passes(status.status)) << status.status;
        continue;
      }
      // Of the others, only the metrics bearer passes /status; the rest are refused there.
      EXPECT_EQ(passes(status.status), metrics_only) << status.status;
      if (metrics_only) {
        EXPECT_EQ(page.status, 403u);
        EXPECT_EQ(page.body, "the metrics token opens /metrics and /status only: log in with the admin token\n");
        continue;
      }
      switch (kind) {
        case Kind::Htmx:
          // htmx requests get an empty 401 with hx-redirect, so the client script moves to /login
          // itself.
          for (const auto* answer : {&page, &status}) {
            EXPECT_EQ(answer->status, 401u);
            EXPECT_EQ(answer->headers.get("hx-redirect"), "/login");
            EXPECT_EQ(answer->body, "");
          }
          break;
        case Kind::Get:
          // A plain browser GET of a page is redirected to /login, while /status and a POST get
          // 401 with text.
          EXPECT_EQ(page.status, 303u);
          EXPECT_EQ(page.headers.get("location"), "/login");
          EXPECT_EQ(status.status, 401u);
          EXPECT_EQ(status.body, "log in first\n");
          break;
        case Kind::Post:
          EXPECT_EQ(page.status, 401u);
          EXPECT_EQ(page.body, "log in first\n");
          break;
      }
    }
  }
}

TEST_F(Sessions, LocalClientOnlyForASessionOnThisComputer) {
  const auto cookie = logged_in_cookie();
  struct Case {
    const char* what;
    std::string peer;
    Headers headers;
    bool local;
  };
  // Local means a cookie session from a loopback peer (any 127.x.x.x or ::1) whose Host names
  // loopback in any letter case. It must come without any x-forwarded-for header, even an empty
  // one. A bearer token, an IPv4-mapped peer, another or extended Host, or no Host at all make it
  // not local.
  const Case cases[] = {
      {"loopback, localhost in capitals", "127.0.0.1", {{"cookie", cookie}, {"host", "LOCALHOST:80"}}, true},
      {"127.0.0.2", "127.0.0.2", {{"cookie", cookie}, {"host", "127.0.0.2"}}, true},
      {"IPv6 loopback", "::1", {{"cookie", cookie}, {"host", "[::1]:32110"}}, true},
      {"an admin bearer", "127.0.0.1", {{"authorization", "Bearer " + std::string(admin)}, {"host", "localhost"}}, false},
      {"an IPv4-mapped peer", "::ffff:127.0.0.1", {{"cookie", cookie}, {"host", "localhost"}}, false},
      {"a forwarded request", "127.0.0.1", {{"cookie", cookie}, {"host", "localhost"}, {"x-forwarded-for", ""}}, false},
      {"another host", "127.0.0.1", {{"cookie", cookie}, {"host", "example.org"}}, false},
      {"trailing characters", "127.0.0.1", {{"cookie", cookie}, {"host", "127.0.0.1x"}}, false},
      {"no host", "127.0.0.1", {{"cookie", cookie}}, false},
      {"a remote peer", "192.168.1.5", {{"cookie", cookie}, {"host", "localhost"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WebRequest request;
    request.method = "GET";
    request.client.ip = c.peer;
    for (const auto& [name, value] : c.headers) request.headers.append(name, value);
    std::optional<LocalClient> local;
    // The continuation is run before extract_access returns, so `local` can be checked right
    // after.
    extract_access(request, *server, [&](WebRequest&, LocalClient found) { local = found; });
    ASSERT_TRUE(local);
    EXPECT_EQ(local->local, c.local);
  }
}

TEST_F(Sessions, TheAccessIsFoundOncePerRequest) {
  const auto cookie = logged_in_cookie();
  WebRequest request;
  request.headers.append("cookie", cookie);
  std::vector<Access> found;
  // The second call reports Session although the admin token changed in between, so the first
  // lookup's result stays with the request and is reused.
  check_session(request, *server, [&](WebRequest&, Access access) { found.push_back(access); });
  server->tokens.admin_token = "changed";  // a second lookup would now read no session
  check_session(request, *server, [&](WebRequest&, Access access) { found.push_back(access); });
  EXPECT_THAT(found, ::testing::ElementsAre(Access::Session, Access::Session));
}

// A session serves only the account that logged in: a cookie carried to another account of this
// computer, or between this computer and another, opens nothing.
TEST_F(Sessions, ASessionIsBoundToTheAccountThatLoggedIn) {
  // Only the account differs between calls; the IP and port stay loopback. The result is empty if
  // the continuation is never called.
  const auto access_of = [&](const std::string& cookie, std::optional<std::uint32_t> account) {
    WebRequest request;
    request.client = {.ip = "127.0.0.1", .port = 40000, .account = account};
    request.headers.append("cookie", cookie);
    std::optional<Access> found;
    check_session(request, *server, [&](WebRequest&, Access access) { found = access; });
    return found;
  };
  const auto from_owner = cookie_of(log_in(admin, {}, "127.0.0.1", 1000));
  // A session from account 1000 opens nothing for another account, for account 0, or for a request
  // with no account.
  EXPECT_EQ(access_of(from_owner, 1000), Access::Session);
  EXPECT_EQ(access_of(from_owner, 1001), Access::Anonymous);
  EXPECT_EQ(access_of(from_owner, 0), Access::Anonymous);
  EXPECT_EQ(access_of(from_owner, std::nullopt), Access::Anonymous);
  // A login without an account serves only requests without one, so the cookie does not work for a
  // local account either.
  const auto from_afar = cookie_of(log_in(admin, {}, "192.168.1.5"));
  EXPECT_EQ(access_of(from_afar, std::nullopt), Access::Session);
  EXPECT_EQ(access_of(from_afar, 1000), Access::Anonymous);
}

TEST_F(Sessions, WrongGuessesAreHeldBackPerPeerWithoutComparingTheToken) {
  const auto cookie = logged_in_cookie();
  // Five wrong guesses are answered. After the fifth a one-second wait starts, so the sixth
  // attempt within it gets 429.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(log_in("wrong").status, 401u) << i;
  auto refused = log_in("wrong");
  EXPECT_EQ(refused.status, 429u);
  EXPECT_EQ(refused.headers.get("retry-after"), "1");
  EXPECT_EQ(refused.headers.get("cache-control"), "no-store");
  // Wrong bearer tokens count too, on every route.
  EXPECT_EQ(call("GET", "/assets/app.js", {{"authorization", "Bearer nope"}}).status, 429u);
  EXPECT_EQ(log_in("wrong", {}, "127.0.0.9").status, 401u) << "another peer is not held back";

  // While held back a token is not compared: the right one gets 429 as a wrong one does. A
  // session is never held back.
  EXPECT_EQ(call("GET", "/status", {{"cookie", cookie}}).status, 200u);
  EXPECT_EQ(log_in(admin).status, 429u);
  EXPECT_EQ(call("GET", "/status", {{"authorization", "Bearer " + std::string(metrics)}}).status, 429u);
  // Once the wait has passed, the right token gets in and clears the peer's count.
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(call("GET", "/status", {{"authorization", "Bearer " + std::string(metrics)}}).status, 200u);
  EXPECT_EQ(log_in("wrong").status, 401u) << "a success clears the peer's count";
  for (int i = 0; i < 4; ++i) (void)log_in("wrong");
  EXPECT_EQ(log_in(admin).status, 429u);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(log_in(admin).status, 303u);

  // Failures more than ten minutes apart do not add up.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(log_in("wrong").status, 401u) << i;
  clock->advance(std::chrono::minutes(10));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(log_in("wrong").status, 401u) << i;
}

TEST_F(Sessions, WrongGuessesFromEverChangingAddressesMeetTheServersBudget) {
  const auto code = login_link("http://127.0.0.1:32110/", store, counting);
  ASSERT_TRUE(code);
  std::size_t answered = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string peer = "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    // Odd attempts use the login form and even ones a metrics bearer, so both paths draw on the
    // same budget.
    const auto status = i % 2 ? log_in("wrong-" + std::to_string(i), {}, peer).status
                              : call("GET", "/metrics", {{"authorization", "Bearer x" + std::to_string(i)}}, {}, peer).status;
    if (status != 429) ++answered;
  }
  EXPECT_EQ(answered, GuessLimit::free_failures_of_all);
  EXPECT_EQ(log_in("wrong", {}, "127.9.9.9").status, 429u);
  // The owner gets in at the first try with the login code; a token, even the right one, waits.
  EXPECT_EQ(log_in(admin, {}, "127.0.0.1").status, 429u);
  EXPECT_EQ(call("GET", "/metrics", {{"authorization", "Bearer " + std::string(metrics)}}).status, 429u);
  // The loopback peer uses the code from the link made before the flood, and it is accepted while
  // tokens are refused.
  EXPECT_EQ(log_in(code->substr(code->find('#') + 1), {}, "127.0.0.1").status, 303u);
}

TEST(GuessLimit, TheWaitDoublesUpToAMinuteAndTheOldestPeerGoesFirst) {
  auto clock = std::make_shared<ManualClock>(start_time);
  // With the server-wide budget at the largest size_t, only each peer's own count can start a
  // wait.
  GuessLimit limit(clock, std::numeric_limits<std::size_t>::max());  // the peers' own counts
  std::vector<long> waits;
  // Thirteen failures give nine waits: the first four start none, the fifth waits 1 s, and each
  // later one doubles up to 32 s. After that the wait is capped at 60 s, where 64 would have come.
  // The clock moves on by each wait, so every failure follows the previous wait.
  for (int i = 0; i < 13; ++i) {
    limit.record_failure("a");
    if (const auto wait = limit.wait_for("a")) {
      waits.push_back(static_cast<long>(wait->count()));
      clock->advance(*wait);
    }
  }
  EXPECT_THAT(waits, ::testing::ElementsAre(1, 2, 4, 8, 16, 32, 60, 60, 60));

  // "first" and "kept", followed by peers_kept − 2 others, fill the table exactly. The newcomer
  // then evicts the entry recorded earliest, "first", and not "kept".
  limit.record_failure("first");
  for (int i = 0; i < 5; ++i) limit.record_failure("kept");
  for (std::size_t i = 0; i + 2 < GuessLimit::peers_kept; ++i) limit.record_failure("peer " + std::to_string(i));
  limit.record_failure("newcomer");
  EXPECT_TRUE(limit.wait_for("kept"));
  for (int i = 0; i < 4; ++i) limit.record_failure("first");
  // Four new failures for "first" start no wait; had its old failure been kept, this would be the
  // fifth and would wait.
  EXPECT_FALSE(limit.wait_for("first")) << "its first failure was forgotten when the table was full";
}

TEST_F(Sessions, ACrossSiteSubmissionIsRefusedAndChangesNothing) {
  const auto cookie = logged_in_cookie();
  // Sec-Fetch-Site "cross-site" or "same-site" is refused, the latter even with a matching Origin.
  // An Origin naming another host, another loopback name than the Host, or "null" is refused too.
  const Headers refused[] = {
      {{"sec-fetch-site", "cross-site"}},
      {{"sec-fetch-site", "same-site"}, {"host", "127.0.0.1:32110"}, {"origin", "http://127.0.0.1:32110"}},
      {{"host", "127.0.0.1:32110"}, {"origin", "http://evil.example"}},
      {{"host", "localhost:32110"}, {"origin", "http://127.0.0.1:32110"}},
      {{"host", "127.0.0.1:32110"}, {"origin", "null"}},
  };
  for (const auto& headers : refused) {
    SCOPED_TRACE(headers.front().second);
    Headers login = headers;
    login.emplace_back("content-type", "application/x-www-form-urlencoded");
    // Both the login and the logout, which also carries the session cookie, must be refused in the
    // same way.
    for (const auto& answer : {call("POST", "/login", login, "token=" + std::string(admin)),
                               call("POST", "/logout", [&] {
                                 Headers logout = headers;
                                 logout.emplace_back("cookie", cookie);
                                 return logout;
                               }())}) {
      EXPECT_EQ(answer.status, 403u);
      EXPECT_EQ(answer.body, "refused: another site sent it. Open quarrytide directly and try again\n");
      EXPECT_FALSE(answer.headers.get("cache-control"));
      EXPECT_FALSE(answer.headers.get("set-cookie"));
    }
  }
  // Only the fixture's first session remains: the refused login stored nothing and the refused
  // logout deleted nothing.
  EXPECT_EQ(sessions_kept(), 1u);
  EXPECT_EQ(call("GET", "/status", {{"cookie", cookie}, {"sec-fetch-site", "cross-site"}}).status, 200u)
      << "a GET is never refused as cross-site";

  for (const char* site : {"same-origin", "none"}) {
    EXPECT_EQ(log_in(admin, {{"sec-fetch-site", site}}).status, 303u) << site;
  }
  // An Origin equal to the request's own Host is accepted, as are the headers "same-origin" and
  // "none".
  EXPECT_EQ(log_in(admin, {{"host", "127.0.0.1:32110"}, {"origin", "http://127.0.0.1:32110"}}).status, 303u);
  EXPECT_EQ(log_in(admin, {{"host", "127.0.0.1:32110"}}).status, 303u) << "no Origin: a command-line client";
  EXPECT_EQ(call("POST", "/logout", {{"cookie", cookie}, {"sec-fetch-site", "same-origin"}}).status, 204u);
}

TEST(ServerNames, OnlyTheServersOwnNamesReachIt) {
  ScopedEnvironment environment;
  environment.unset("QUARRYTIDE_PUBLIC_HOST");
  // of_listener reads QUARRYTIDE_PUBLIC_HOST when it is called, so the three listeners built
  // before it is set do not allow the public name.
  const auto on_loopback = ServerNames::of_listener("127.0.0.1:32110", "127.0.0.1", 32110);
  const auto named = ServerNames::of_listener("Backup.Lan:32110", "192.168.1.4", 32110);
  const auto everywhere = ServerNames::of_listener("[::]:32110", "::", 32110);
  environment.set("QUARRYTIDE_PUBLIC_HOST", " backup.example.org ");
  const auto proxied = ServerNames::of_listener("127.0.0.1:32110", "127.0.0.1", 32110);
  struct Case {
    const char* host;
    bool loopback, lan, every, proxy;
  };
  // Loopback names and addresses, including any 127.x address and "localhost.", reach every
  // listener. A named listener adds its name, in any letter case, and its IP. The "::" wildcard
  // adds any IP literal but no name. The public name, trimmed of blanks, is added only where it
  // was set. An empty Host reaches none.
  const Case cases[] = {
      {"127.0.0.1:32110", true, true, true, true},
      {"LOCALHOST:32110", true, true, true, true},
      {"localhost.", true, true, true, true},
      {"127.9.8.7", true, true, true, true},
      {"[::1]:32110", true, true, true, true},
      {"evil.example:32110", false, false, false, false},
      {"localhost.evil.example", false, false, false, false},
      {"backup.lan:32110", false, true, false, false},
      {"192.168.1.4:32110", false, true, true, false},
      {"[fe80::1]:32110", false, false, true, false},
      {"backup.example.org", false, false, false, true},
      {"", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(on_loopback.allows(c.host), c.loopback);
    EXPECT_EQ(named.allows(c.host), c.lan);
    EXPECT_EQ(everywhere.allows(c.host), c.every);
    EXPECT_EQ(proxied.allows(c.host), c.proxy);
  }
  // An origin is a page of this server when it is the request's own allowed Host, or the public name.
  EXPECT_TRUE(proxied.same_origin("http://127.0.0.1:32110", "127.0.0.1:32110"));
  EXPECT_TRUE(proxied.same_origin("https://backup.example.org", "127.0.0.1:32110", "https"));
  // Port 443 written out equals https's default port, so it is the same origin as no port.
  EXPECT_TRUE(proxied.same_origin("https://backup.example.org:443", "127.0.0.1:32110", "https"));
  EXPECT_TRUE(proxied.same_origin("http://backup.example.org", "127.0.0.1:32110"));
  // Another scheme or port of the public name is another site, as a browser sees it.
  EXPECT_FALSE(proxied.same_origin("http://backup.example.org", "127.0.0.1:32110", "https"));
  EXPECT_FALSE(proxied.same_origin("https://backup.example.org:8443", "127.0.0.1:32110", "https"));
  EXPECT_FALSE(proxied.same_origin("https://backup.example.org", "127.0.0.1:32110"));
  // With a port in the public name, that port must appear in the origin; the bare https origin
  // then differs.
  environment.set("QUARRYTIDE_PUBLIC_HOST", "backup.example.org:8443");
  const auto on_port = ServerNames::of_listener("127.0.0.1:32110", "127.0.0.1", 32110);
  EXPECT_TRUE(on_port.same_origin("https://backup.example.org:8443", "backup.example.org:8443", "https"));
  EXPECT_FALSE(on_port.same_origin("https://backup.example.org", "backup.example.org:8443", "https"));
  EXPECT_FALSE(proxied.same_origin("http://localhost:9999", "127.0.0.1:32110")) << "another program on this computer";
  EXPECT_FALSE(proxied.same_origin("http://evil.example:32110", "evil.example:32110")) << "a rebinding page";
  EXPECT_FALSE(proxied.same_origin("null", "127.0.0.1:32110"));
}

TEST_F(Sessions, ARequestForAnotherNameGets421WithNothingInIt) {
  const auto cookie = logged_in_cookie();
  // Every route refuses a foreign Host, including /login, /health, unknown paths and assets, even
  // with a valid session.
  for (const char* target : {"/login", "/health", "/status", "/nope", "/assets/app.js"}) {
    SCOPED_TRACE(target);
    const auto answer = call("GET", target, {{"host", "evil.example:32110"}, {"cookie", cookie}});
    EXPECT_EQ(answer.status, 421u);
    EXPECT_EQ(answer.body, "");
    EXPECT_FALSE(answer.headers.get("set-cookie"));
    // The 421 answer keeps the security headers, though its body is empty.
    EXPECT_EQ(answer.headers.get("x-content-type-options"), "nosniff");
    EXPECT_TRUE(answer.headers.get("content-security-policy"));
  }
  EXPECT_EQ(log_in(admin, {{"host", "evil.example"}}).status, 421u);
  // localhost is one of the server's own names here, so a login with it succeeds.
  EXPECT_EQ(log_in(admin, {{"host", "localhost:32110"}}).status, 303u);
  EXPECT_EQ(call("GET", "/health", {{"host", "[::1]:32110"}}).status, 200u);
}

TEST_F(Sessions, NoRandomBytesOrAFailingStoreKeepNoSession) {
  FailingRandom failing;
  // The router keeps the random source it was built with, so this rebuild is what makes /login use
  // the failing one.
  random = &failing;
  rebuild();
  auto answer = log_in(admin);
  EXPECT_EQ(answer.status, 500u);
  EXPECT_THAT(answer.body, ::testing::StartsWith("cannot generate a session: "));
  EXPECT_FALSE(answer.headers.get("set-cookie"));
  EXPECT_EQ(answer.headers.get("cache-control"), "no-store");
  EXPECT_EQ(answer.headers.get("x-content-type-options"), "nosniff");

  random = &counting;
  rebuild();
  // The logins table recorded with other types cannot be opened.
  const auto broken = run_program({"/usr/bin/sqlite3", (folder.path() / state_file_name).string(),
                                   "UPDATE store_tables SET value_type = 'x' WHERE name = 'logins';"});
  ASSERT_EQ(broken.exit_code, 0) << broken.err;
  answer = log_in(admin);
  EXPECT_EQ(answer.status, 500u);
  EXPECT_THAT(answer.body, ::testing::StartsWith("cannot save the session: "));
  EXPECT_FALSE(answer.headers.get("set-cookie"));
  // The failed lookup reads as no session.
  EXPECT_EQ(call("GET", "/status", {{"cookie", "quarrytide=anything"}}).status, 401u);
}

TEST_F(Sessions, EveryAnswerKindCarriesTheSecurityHeadersAndNoStore) {
  const auto cookie = logged_in_cookie();
  // One answer of each kind the session code produces: redirect, empty success, refusal with text,
  // forbidden metrics token, wrong-token page and login page.
  const WebResponse answers[] = {
      log_in(admin),                                                              // 303
      call("POST", "/logout", {{"cookie", cookie}}),                              // 204
      call("GET", "/status"),                                                     // 401
      call("GET", "/", {{"authorization", "Bearer " + std::string(metrics)}}),    // 403
      log_in("wrong"),                                                            // 401 page
      call("GET", "/login"),                                                      // 200 page
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.status);
    EXPECT_EQ(answer.headers.get("cache-control"), "no-store");
    EXPECT_EQ(answer.headers.get("x-content-type-options"), "nosniff");
    EXPECT_EQ(answer.headers.get("cross-origin-resource-policy"), "same-origin");
    // The admin token must never be echoed, not even on the wrong-token page.
    EXPECT_EQ(answer.body.find(admin), std::string::npos);
  }
}

}  // namespace
}  // namespace quarrytide
