/*
 * Tests Matrix well-known discovery against answers the fixture queues in order. Each case runs
 * discovery through the fixture's plan runner. It then checks the found flag, the requests sent,
 * the store's `__discovery_base` and `__discovery_identity` entries, and the warnings recorded.
 * Further tests cover which base URL a request uses given the cached entries and config, that a
 * failed discovery fails a server call before the call is sent, and which strings
 * `is_https_base_url` accepts.
 */
#include "services/matrix/discovery.hpp"

#include <gtest/gtest.h>

#include "services/matrix/server_fixture.hpp"

namespace corvanta::matrix {
namespace {

class MatrixDiscovery : public MatrixServerTest {
 protected:
  // The base setup runs first, then every test here gets secure transport with discovery on;
  // BaseUrlOfTheNextRequest turns `secure` off again to show that plain http ignores the cache.
  void SetUp() override {
    MatrixServerTest::SetUp();
    config.secure = true;
    config.discovery = true;
  }

  // Runs `matrix_well_known_url` inside a deferred plan and keeps the bool its continuation
  // receives; if the continuation never runs the result stays nullopt, which fails any comparison
  // against a bool.
  std::optional<bool> discover() {
    std::optional<bool> found;
    EXPECT_TRUE(run(Plan::defer([&] {
      return matrix_well_known_url(session(), [&](Session, bool result) {
        found = result;
        return Plan::done();
      });
    })));
    return found;
  }
};

TEST_F(MatrixDiscovery, WellKnownDocuments) {
  const std::string well_known = "GET https://hs/.well-known/matrix/client";
  const std::string versions = "GET https://hs2.example/_matrix/client/versions";
  struct Case {
    const char* label;
    std::vector<HttpResult> answers;
    bool found;
    std::vector<std::string> calls;
    std::optional<std::string> base_entry;  // none: no cache entries
    std::string warning;
  };
  const Case cases[] = {
      {"nothing to discover", {answer(404, "<html>Not Found</html>")}, true, {well_known}, "", ""},
      {"a web page reads as nothing", {answer(200, "<html></html>")}, true, {well_known}, "",
       "Invalid response from Matrix server."},
      {"a base URL, verified",
       {answer(200, R"({"m.homeserver":{"base_url":"https://hs2.example//"}})"), answer(200, "{}")}, true,
       {well_known, versions}, "https://hs2.example", ""},
      {"a base URL over http", {answer(200, R"({"m.homeserver":{"base_url":"http://hs2.example"}})")}, false,
       {well_known}, std::nullopt, "Matrix Well-Known Base URI Discovery Failed (m.homeserver)"},
      {"a base URL with a query", {answer(200, R"({"m.homeserver":{"base_url":"https://hs2.example/?a"}})")}, false,
       {well_known}, std::nullopt, "Matrix Well-Known Base URI Discovery Failed (m.homeserver)"},
      {"no such document member", {answer(200, R"({"m.other":{}})")}, false, {well_known}, std::nullopt,
       "Matrix Well-Known Base URI Discovery Failed (m.homeserver)"},
      {"a server error", {answer(503, "{}")}, false, {well_known}, std::nullopt,
       "Matrix Well-Known Base URI Discovery Failed"},
      {"versions refused",
       {answer(200, R"({"m.homeserver":{"base_url":"https://hs2.example"}})"), answer(204, "")}, false,
       {well_known, versions}, std::nullopt, "Matrix Well-Known Base URI Discovery Verification Failed"},
      {"identity server verified",
       {answer(200, R"({"m.homeserver":{"base_url":"https://hs2.example"},"m.identity_server":{"base_url":"https://id.example/"}})"),
        answer(200, "{}"), answer(200, "{}")},
       true, {well_known, versions, "GET https://id.example/_matrix/identity/v2"}, "https://hs2.example", ""},
      {"identity server missing",
       {answer(200, R"({"m.homeserver":{"base_url":"https://hs2.example"},"m.identity_server":{"base_url":"https://id.example"}})"),
        answer(200, "{}"), answer(404, "{}")},
       false, {well_known, versions, "GET https://id.example/_matrix/identity/v2"}, std::nullopt,
       "Matrix Well-Known Identity URI Discovery Failed"},
  };
  // Each case starts with no recorded requests and a stale base entry, so failing cases prove
  // discovery removes it and passing cases prove it is overwritten.
  for (const Case& c : cases) {
    machine->requests.clear();
    store->clear({});
    store->set("__discovery_base", "stale", std::nullopt);
    // The queue holds one answer per request the case expects, consumed in order.
    answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(discover(), c.found) << c.label;
    EXPECT_EQ(calls(), c.calls) << c.label;
    EXPECT_EQ(store->get_text("__discovery_base"), c.base_entry) << c.label;
    // The identity entry exists exactly when the base entry does, so the two are written and
    // cleared together.
    EXPECT_EQ(store->contains("__discovery_identity"), c.base_entry.has_value()) << c.label;
    const auto recorded = warnings();
    // The expected warning must appear exactly once; an empty warning means the record must be
    // empty altogether.
    EXPECT_EQ(std::ranges::count(recorded, c.warning), c.warning.empty() ? 0 : 1) << c.label;
    if (c.warning.empty()) {
      EXPECT_EQ(recorded, std::vector<std::string>{}) << c.label;
    }
  }
}

TEST_F(MatrixDiscovery, BaseUrlOfTheNextRequest) {
  // With no cache entries there is no base URL yet. With only the identity entry the configured
  // host is used. Once a base entry exists it wins, unless `secure` is off, when the configured
  // host and port are used.
  EXPECT_EQ(server_base_url(*session()), std::nullopt);
  store->set("__discovery_identity", "", std::nullopt);
  EXPECT_EQ(server_base_url(*session()), "https://hs") << "the base entry expired first";
  store->set("__discovery_base", "https://hs2.example", std::nullopt);
  EXPECT_EQ(server_base_url(*session()), "https://hs2.example");
  config.secure = false;
  config.port = 8008;
  EXPECT_EQ(server_base_url(*session()), "http://hs:8008") << "discovery runs over https only";
}

TEST_F(MatrixDiscovery, AFailedDiscoveryAnswersTheOperationWithItsCauseWithoutARequest) {
  // Each failure is either a refused HTTP status or a transport error; both must show up as the
  // cause in the operation's own error.
  const std::pair<HttpResult, std::string> failures[] = {
      {answer(403, "{}"), "Matrix Well-Known Base URI Discovery Failed: HTTP 403"},
      {std::unexpected(Error::Transport{"certificate verify failed"}),
       "Matrix Well-Known Base URI Discovery Failed: transport error: certificate verify failed"},
  };
  for (const auto& [failure, cause] : failures) {
    answers = {failure};
    machine->requests.clear();
    std::optional<ServerReply> reply;
    EXPECT_TRUE(run(server_call(session(), ServerRequest{.path = "/joined_rooms", .auth = true},
                                [&](Session, ServerReply got) {
                                  reply = std::move(got);
                                  return Plan::done();
                                })));
    // Only the well-known request is sent; the operation's request is never attempted.
    EXPECT_EQ(calls(), std::vector<std::string>{"GET https://hs/.well-known/matrix/client"});
    ASSERT_TRUE(reply && reply->error) << cause;
    EXPECT_TRUE(fmt_notify_error(*reply->error).starts_with(cause)) << fmt_notify_error(*reply->error);
    // Status 0 marks that the reply carries no HTTP answer from the operation.
    EXPECT_EQ(reply->status, 0) << "no answer to the operation itself";
  }

  // A 404 on the well-known document is not a failure: the operation proceeds against the
  // configured host.
  answers = {answer(404, "{}")};
  machine->requests.clear();
  EXPECT_TRUE(run(server_call(session(), ServerRequest{.path = "/joined_rooms", .auth = true},
                              [](Session, ServerReply) { return Plan::done(); })));
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET https://hs/.well-known/matrix/client",
                                               "GET https://hs/_matrix/client/v3/joined_rooms"}));
}

TEST(MatrixBaseUrl, OnlyHttpsWithAValidAuthority) {
  // The scheme is matched case-insensitively, and bracketed IPv6, IPv4, underscores in hosts and
  // an empty port after ':' pass. User info, fragments, port 0 or above 65535, non-digit ports,
  // empty hosts, unclosed brackets and '!' in the host fail.
  const std::pair<std::string_view, bool> cases[] = {
      {"https://matrix.example", true},       {"HTTPS://matrix.example:8448/path", true},
      {"https://[::1]:443", true},            {"https://10.0.0.1", true},
      {"https://under_score.example", true},  {"https://matrix.example:", true},
      {"http://matrix.example", false},       {"https://user@matrix.example", false},
      {"https://matrix.example/#x", false},   {"https://matrix.example:0", false},
      {"https://matrix.example:65536", false}, {"https://matrix.example:8a", false},
      {"https://", false},                    {"https://[::1", false},
      {"", false},                            {"https://bad!host", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_https_base_url(text), expected) << text;
}

}  // namespace
}  // namespace corvanta::matrix
