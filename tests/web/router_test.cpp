/*
 * Tests the router in two layers: first whole routers, which answer by path and then method, add
 * the same security and language headers to every answer, close protected routes and refuse a bad
 * binding table; then the PathMatcher and percent_decode beneath them. Every request goes through
 * call, which builds a WebRequest by hand and expects the handler chain to answer synchronously.
 * Handlers are mostly echo, so a body shows both which route matched and the decoded parameters it
 * received. Guards are set to pass_through where a test needs to reach the handler itself.
 */
#include "web/router.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/test_router.hpp"
#include "web/path_matcher.hpp"

namespace quarrytide {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The answer is collected only if the chain responds before handle returns. With no io_context
// here, a route that defers its answer leaves the optional empty, fails the expectation and yields
// a default WebResponse.
WebResponse call(const Router& router, std::string method, std::string target,
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  WebRequest request;
  request.method = std::move(method);
  request.target = target;
  // The path is the target up to any '?', or the whole target when find gives npos; the query is
  // left unset because no route under test reads it.
  request.path = target.substr(0, target.find('?'));
  for (auto& [name, value] : headers) request.headers.append(name, value);
  std::optional<WebResponse> answer;
  router.handle(request, [&](WebResponse response) { answer = std::move(response); });
  EXPECT_TRUE(answer.has_value()) << "no answer to " << request.method << " " << target;
  return answer.value_or(WebResponse{});
}

// Every case below checks these on its answer, errors included, so each answer path must add them,
// not only successful handlers.
void expect_security_headers(const WebResponse& answer) {
  EXPECT_EQ(answer.headers.get("content-security-policy"),
            "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
  EXPECT_EQ(answer.headers.get("x-content-type-options"), "nosniff");
  EXPECT_EQ(answer.headers.get("referrer-policy"), "same-origin");
  EXPECT_EQ(answer.headers.get("cross-origin-opener-policy"), "same-origin");
  EXPECT_EQ(answer.headers.get("cross-origin-resource-policy"), "same-origin");
}

// A handler that answers with its route's name and the parameters it was given.
Handler echo(std::string name) {
  // name is captured by value because the handler outlives the echo call that built it.
  return [name](WebRequest& request, Respond respond) {
    std::string text = name;
    // Parameters are appended in match order as " name=value", e.g. "run collection=x id=7";
    // plain_text_response ends the body with the line feed the expected bodies show.
    for (const auto& parameter : request.parameters) text += fmt::format(" {}={}", parameter.name, parameter.value);
    respond(plain_text_response(200, text));
  };
}

TEST(Router, AnswersByPathThenMethod) {
  const auto router = make_test_router({});
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* body;   // nullptr: not checked
    const char* allow;  // nullptr: no Allow header
  };
  // A matched path with a method it does not serve still gets 404, but with an Allow header naming
  // the served methods; an unmatched path gets no Allow. Paths are matched as sent: "/health/",
  // "//health" and "/%68ealth" all miss. Under /assets, "..%2Fadmin-token" is one segment, decoded
  // only afterwards, so it is an unknown asset, while "../admin-token" has two segments and
  // matches no route. "%FF" and "%zz" give 400.
  const Case cases[] = {
      {"GET", "/health", 200, "ok\n", nullptr},
      {"HEAD", "/health", 200, "ok\n", nullptr},
      {"POST", "/health", 404, "page not found\n", "GET, HEAD"},
      {"BREW", "/", 404, "page not found\n", "GET, HEAD"},
      {"PUT", "/", 404, "page not found\n", "GET, HEAD"},
      // Another method on a protected route is answered before its guard.
      {"POST", "/status", 404, "page not found\n", "GET, HEAD"},
      {"GET", "/collections/x/runs/7/steps/1", 404, "page not found\n", "DELETE"},
      {"GET", "*", 404, "page not found\n", nullptr},
      {"GET", "/nope", 404, "page not found\n", nullptr},
      {"GET", "/health/", 404, "page not found\n", nullptr},
      {"GET", "//health", 404, "page not found\n", nullptr},
      {"GET", "/%68ealth", 404, "page not found\n", nullptr},
      {"GET", "/login", 501, nullptr, nullptr},
      {"POST", "/login", 501, nullptr, nullptr},
      {"GET", "/assets/app.js?v=0", 200, nullptr, nullptr},
      {"GET", "/assets/App.js", 404, "asset not found\n", nullptr},
      {"GET", "/assets/..%2Fadmin-token", 404, "asset not found\n", nullptr},
      {"GET", "/assets/../admin-token", 404, "page not found\n", nullptr},
      {"GET", "/assets/%2e%2e/app.js", 404, "page not found\n", nullptr},
      {"GET", "/assets/%FF", 400, nullptr, nullptr},
      {"GET", "/assets/%zz", 400, nullptr, nullptr},
      {"GET", "/assets/a%00b", 404, "asset not found\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.target));
    const auto answer = call(*router, c.method, c.target);
    EXPECT_EQ(answer.status, c.status);
    if (c.body) {
      EXPECT_EQ(answer.body, c.body);
    }
    // An absent header must compare equal to nullopt, so a stray empty Allow header would fail
    // too.
    EXPECT_EQ(answer.headers.get("allow"), c.allow ? std::optional<std::string_view>(c.allow) : std::nullopt);
    if (answer.status == 400) {
      EXPECT_THAT(answer.body, StartsWith("Invalid URL: "));
    }
    expect_security_headers(answer);
    // With no Accept-Language the answer is in English and says so, and vary tells caches the body
    // depends on that header.
    EXPECT_EQ(answer.headers.get("content-language"), "en");
    EXPECT_EQ(answer.headers.get("vary"), "accept-language");
  }
}

TEST(Router, EveryProtectedRouteIsClosedUntilLoginsExist) {
  const auto router = make_test_router({});
  // Each non-public row is requested with every method it serves; with no logins configured, all
  // must answer 401 with "log in first".
  for (const auto& entry : route_rows()) {
    if (entry.group == RouteGroup::Public) continue;
    // A Route holding only its kind yields the template itself, braces included, so "{collection}"
    // is sent literally as a parameter value.
    const auto path = route_template(Route{.kind = entry.kind});
    for (const auto method : entry.methods) {
      SCOPED_TRACE(fmt::format("{} {}", method, path));
      const auto answer = call(*router, std::string(method), path);
      EXPECT_EQ(answer.status, 401u);
      EXPECT_EQ(answer.body, "log in first\n");
      expect_security_headers(answer);
    }
  }
  // The row count is pinned, so adding or removing a route fails here until this number is updated
  // along with the checks above.
  EXPECT_EQ(route_rows().size(), 33u);
}

TEST(Router, RefusesToStartWithARouteUnboundBoundTwiceOrBoundToAMethodItDoesNotServe) {
  using Fault = RouteBindingFault::Fault;
  const Handler any = [](WebRequest&, Respond respond) { respond(plain_text_response(200, "")); };
  // bind_the_rest({}) yields one binding per served method; without removes a single one and with
  // adds one more, so each case carries exactly one fault.
  const auto every = bind_the_rest({});
  const auto without = [&](RouteKind kind, std::string_view method) {
    auto bindings = every;
    std::erase_if(bindings, [&](const RouteBinding& binding) { return binding.kind == kind && binding.method == method; });
    return bindings;
  };
  const auto with = [&](RouteKind kind, std::string_view method) {
    auto bindings = every;
    bindings.push_back({kind, method, any});
    return bindings;
  };
  struct Case {
    const char* label;
    std::vector<RouteBinding> bindings;
    Fault fault;
    RouteKind kind;
    const char* method;
    const char* text;
  };
  const Case cases[] = {
      {"a method left unbound", without(RouteKind::Run, "DELETE"), Fault::Unbound, RouteKind::Run, "DELETE",
       "DELETE /collections/{collection}/runs/{id}: no handler is bound"},
      {"a method bound twice", with(RouteKind::Setup, "POST"), Fault::BoundTwice, RouteKind::Setup, "POST",
       "POST /setup: two handlers are bound"},
      {"a route the router binds itself", with(RouteKind::Health, "GET"), Fault::BoundTwice, RouteKind::Health, "GET",
       "GET /health: two handlers are bound"},
      {"a method the route does not serve", with(RouteKind::Step, "GET"), Fault::NotServed, RouteKind::Step, "GET",
       "GET /collections/{collection}/runs/{id}/steps/{step}: a handler is bound, but the route does not serve the "
       "method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // make_router reports the fault through its error value instead of building a router, naming
    // the fault, kind and method and rendering them as the texts below.
    const auto router = make_router(c.bindings);
    ASSERT_FALSE(router);
    EXPECT_EQ(router.error().fault, c.fault);
    EXPECT_EQ(router.error().kind, c.kind);
    EXPECT_EQ(router.error().method, c.method);
    EXPECT_EQ(to_text(router.error()), c.text);
  }
  // The full table builds, so each failure above comes only from the single change made to it.
  EXPECT_TRUE(make_router(every)) << "every method bound once";
}

TEST(Router, TextsFollowTheRequestLanguage) {
  const auto router = make_test_router({});
  // The first entry, "it-IT", selects Italian; "fr" further down has no catalog and falls back to
  // English.
  const auto answer = call(*router, "GET", "/nope", {{"Accept-Language", "it-IT,it;q=0.9,en;q=0.5"}});
  EXPECT_EQ(answer.status, 404u);
  EXPECT_EQ(answer.body, "pagina non trovata\n");
  EXPECT_EQ(answer.headers.get("content-language"), "it");
  EXPECT_EQ(call(*router, "GET", "/nope", {{"accept-language", "fr"}}).body, "page not found\n");
}

TEST(Router, FixedWordsBeatParametersAndParametersAreDecoded) {
  // Both guards let every request through, so the handlers' answers are seen unchanged.
  RouterLayers open{.metrics_guard = pass_through, .admin_guard = pass_through};
  const auto router = make_test_router(
      {
          {RouteKind::NewRun, "GET", echo("new-run")},
          {RouteKind::Run, "GET", echo("run")},
          {RouteKind::Run, "DELETE", echo("stop")},
          {RouteKind::CollectionRuns, "DELETE", echo("stop-all")},
          {RouteKind::Collection, "GET", echo("collection")},
      },
      open);
  struct Case {
    const char* method;
    const char* target;
    const char* body;
  };
  // A fixed word beats a parameter only in its own place: in "/collections/new/runs/new" the first
  // "new" is the collection. "%2F" is decoded after matching, so "a/b" stays one parameter; '+'
  // and '~' are kept as they are, not turned into spaces.
  const Case cases[] = {
      {"GET", "/collections/x/runs/new", "new-run collection=x\n"},
      {"GET", "/collections/new/runs/new", "new-run collection=new\n"},
      {"GET", "/collections/x/runs/7", "run collection=x id=7\n"},
      {"DELETE", "/collections/x/runs/7", "stop collection=x id=7\n"},
      {"DELETE", "/collections/x/runs", "stop-all collection=x\n"},
      {"GET", "/collections/a%2Fb", "collection collection=a/b\n"},
      {"GET", "/collections/%C3%A9t%C3%A9%20x", "collection collection=été x\n"},
      {"GET", "/collections/a+b~c", "collection collection=a+b~c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.target));
    EXPECT_EQ(call(*router, c.method, c.target).body, c.body);
  }
}

TEST(Router, RunPathReadsTheCollectionAndTheSignedId) {
  // extract_run_path is called inside the handler, after routing, and each result is kept for the
  // checks below.
  std::vector<std::expected<RunPath, WebResponse>> seen;
  const auto keep = [&](WebRequest& request, Respond respond) {
    seen.push_back(extract_run_path(request));
    respond(plain_text_response(200, ""));
  };
  const auto router = make_test_router({{RouteKind::Run, "GET", keep}, {RouteKind::CollectionRuns, "DELETE", keep}},
                                  {.metrics_guard = pass_through, .admin_guard = pass_through});
  call(*router, "GET", "/collections/a%20b/runs/-3");
  call(*router, "DELETE", "/collections/x/runs");
  call(*router, "GET", "/collections/x/runs/abc");
  // 9223372036854775808 is one more than the largest signed 64-bit value, so it must fail rather
  // than wrap; "+-3" and "abc" fail too, each with a 400 that names the id.
  call(*router, "GET", "/collections/x/runs/9223372036854775808");
  call(*router, "GET", "/collections/x/runs/+-3");
  ASSERT_EQ(seen.size(), 5u);
  ASSERT_TRUE(seen[0].has_value());
  EXPECT_EQ(seen[0]->collection, "a b");
  EXPECT_EQ(seen[0]->id, -3);
  ASSERT_TRUE(seen[1].has_value());
  EXPECT_EQ(seen[1]->collection, "x");
  // The collection-wide route has no id segment, so id is nullopt instead of an error.
  EXPECT_EQ(seen[1]->id, std::nullopt);
  for (std::size_t i = 2; i < seen.size(); ++i) {
    ASSERT_FALSE(seen[i].has_value());
    EXPECT_EQ(seen[i].error().status, 400u);
    EXPECT_THAT(seen[i].error().body, StartsWith("Invalid URL: "));
    EXPECT_THAT(seen[i].error().body, HasSubstr("id"));
  }
}

TEST(Router, TheGuardRunsBeforeTheParametersAreRead) {
  std::vector<std::string> order;
  // The guard records its call and passes the request on unchanged.
  const Layer guard = [&](WebRequest& request, const Handler& next, Respond respond) {
    order.push_back("guard");
    next(request, std::move(respond));
  };
  const auto router = make_test_router({{RouteKind::Collection, "GET", echo("collection")}},
                                  {.metrics_guard = guard, .admin_guard = guard});
  // The segment cannot be decoded, yet the guard has already run once before the 400 comes back.
  const auto answer = call(*router, "GET", "/collections/%FF");
  EXPECT_EQ(order, std::vector<std::string>{"guard"});
  EXPECT_EQ(answer.status, 400u);
}

TEST(PathMatcher, FallsBackToTheParameterWhenTheWordLeadsNowhere) {
  PathMatcher matcher;
  // The parameter route is inserted first, so the fixed word "b" added next must still be
  // preferred where it leads somewhere.
  ASSERT_TRUE(matcher.insert("/a/{x}/c", 0));
  ASSERT_TRUE(matcher.insert("/a/b", 1));
  ASSERT_TRUE(matcher.insert("/", 2));
  // Any other parameter name in the place of {x} is refused, as is a second insert of an existing
  // path.
  EXPECT_FALSE(matcher.insert("/a/{y}/d", 3));  // one parameter name per place
  EXPECT_FALSE(matcher.insert("/a/b", 4));
  // Under the word "b" there is no "c", so matching backs up to {x}, which takes "b" as its value.
  const auto deeper = matcher.match("/a/b/c");
  ASSERT_TRUE(deeper.has_value());
  EXPECT_EQ(deeper->index, 0u);
  ASSERT_EQ(deeper->parameters.size(), 1u);
  EXPECT_EQ(deeper->parameters[0].value, "b");
  EXPECT_EQ(matcher.match("/a/b")->index, 1u);
  EXPECT_EQ(matcher.match("/")->index, 2u);
  // An empty segment, a path without a leading '/' and an empty path never match.
  EXPECT_FALSE(matcher.match("/a//c").has_value());
  EXPECT_FALSE(matcher.match("a/b").has_value());
  EXPECT_FALSE(matcher.match("").has_value());
}

TEST(PathMatcher, PercentDecoding) {
  // Hex digits are accepted in either case: "%2f" and "%2F" both give '/'.
  EXPECT_EQ(percent_decode("a%20b%2f%2F"), "a b//");
  EXPECT_EQ(percent_decode("100%25"), "100%");
  // A '%' not followed by two hex digits fails the whole string instead of being kept literally.
  EXPECT_EQ(percent_decode("%"), std::nullopt);
  EXPECT_EQ(percent_decode("%4"), std::nullopt);
  EXPECT_EQ(percent_decode("%zz"), std::nullopt);
  // "%00" decodes to a NUL byte, not an error; the router test above answers "a%00b" as an unknown
  // asset.
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace quarrytide
