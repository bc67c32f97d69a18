/*
 * Drives http_execute end to end against in-process loopback servers and, for one case, an openssl
 * s_server child process. Each test builds an Agent with fresh caches whose idle connections carry
 * over between calls on the same agent, and checks TLS verification, CONNECT tunnels through plain
 * and TLS proxies, redirect rules, reuse and retry of pooled connections, error texts for each
 * failing stage, and the overall exchange deadline derived from the time-outs. The servers record
 * requests and count connections, so reuse can be asserted.
 */
#include "http1/exchange.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "support/loopback.hpp"
#include "support/temp_folder.hpp"

namespace corvanta {
namespace {

using testing::ChildProcess;
using testing::http_response;
using testing::LoopbackServer;
using testing::ServerConnection;
using testing::TempFolder;

// Each call makes new caches, so separately built agents share no connections; tests that check
// reuse keep one agent for all calls.
Agent direct_agent() { return Agent{.caches = new_agent_caches()}; }

HttpRequest get(std::string url) { return HttpRequest{.method = Method::Get, .url = std::move(url)}; }

// Turns a result into one comparable text: the status on success, the error's display text
// otherwise.
std::string error_text(const std::expected<HttpResponse, Error>& result) {
  return result ? "status " + std::to_string(result->status) : fmt_notify_error(result.error());
}

// Builds a URL on localhost at the server's port; https picks the TLS scheme.
std::string local(const LoopbackServer& server, std::string_view path = "/", bool https = false) {
  return std::string(https ? "https" : "http") + "://localhost:" + std::to_string(server.port()) + std::string(path);
}

TEST(HttpTls, GetFromOpensslServerTrustedThroughSslCertFile) {
  const auto& certificates = testing::trusted_certificates();
  // With port 0, s_server picks a free port and reports it on an ACCEPT line; -www answers a GET
  // with a status page and -naccept 1 ends after one connection.
  ChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificates.certificate().string(),
                       "-key", certificates.key().string(), "-www", "-naccept", "1"});
  std::string port;
  while (auto line = server.read_line()) {
    if (line->starts_with("ACCEPT")) {
      // The port is whatever follows the last colon of that line.
      port = line->substr(line->rfind(':') + 1);
      break;
    }
  }
  ASSERT_FALSE(port.empty());
  const auto response = http_execute(direct_agent(), get("https://localhost:" + port + "/"));
  ASSERT_TRUE(response) << error_text(response);
  EXPECT_EQ(response->status, 200);
}

TEST(HttpTls, UntrustedCertificateFailsUnlessVerificationIsOff) {
  testing::trusted_certificates();
  TempFolder other;
  // A second certificate pair, made in its own folder, is not among the trusted ones.
  const auto untrusted = testing::make_test_certificates(other.path);
  LoopbackServer server(testing::answer_all(http_response(200, "fine")), &untrusted);

  const auto refused = http_execute(direct_agent(), get(local(server, "/", true)));
  // Verification of the untrusted certificate fails during the handshake.
  EXPECT_TRUE(error_text(refused).starts_with("transport error: TLS handshake: certificate verify failed"))
      << error_text(refused);

  auto unverified = get(local(server, "/", true));
  unverified.verify_tls = false;
  const auto accepted = http_execute(direct_agent(), unverified);
  ASSERT_TRUE(accepted) << error_text(accepted);
  EXPECT_EQ(accepted->body, "fine");
}

TEST(HttpTls, IdleConnectionSurvivesLateSessionTickets) {
  LoopbackServer server(
      [](ServerConnection& connection) {
        // After every answer the server sends a session ticket, which reaches the client after it
        // has read the response.
        while (connection.read_request()) {
          connection.write(http_response(200, "ok"));
          connection.send_session_ticket();
        }
      },
      &testing::trusted_certificates());
  const Agent agent = direct_agent();
  for (int i = 0; i < 3; ++i) {
    const auto response = http_execute(agent, get(local(server, "/", true)));
    ASSERT_TRUE(response) << error_text(response);
  }
  // All three requests went over one connection, which still sits idle in the pool.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(idle_connection_count(agent), 1U);
}

// A proxy that opens a tunnel to the port the CONNECT names, or refuses with `refusal`.
LoopbackServer::Handler connect_proxy(std::string refusal = "") {
  // Reads one request and ends the connection unless it is CONNECT. A refusal is written as given;
  // otherwise the port after the last colon of the target is connected and the bytes are relayed
  // between the client and that target.
  return [refusal](ServerConnection& connection) {
    const auto request = connection.read_request();
    if (!request || request->method != "CONNECT") return;
    if (!refusal.empty()) {
      connection.write(refusal);
      return;
    }
    const int target = testing::connect_loopback(
        static_cast<std::uint16_t>(std::stoi(request->target.substr(request->target.rfind(':') + 1))));
    connection.write("HTTP/1.1 200 Connection established\r\n\r\n");
    testing::relay(connection, target);
    ::close(target);
  };
}

TEST(HttpProxy, HttpsThroughConnectTunnel) {
  LoopbackServer target(testing::answer_all(http_response(200, "tunnelled")), &testing::trusted_certificates());
  LoopbackServer proxy(connect_proxy());
  Agent agent = direct_agent();
  // Only the https proxy is set, so it serves the https URL.
  agent.proxies.https = ProxyEndpoint{.host = "127.0.0.1", .port = proxy.port()};

  const auto response = http_execute(agent, get(local(target, "/x", true)));
  ASSERT_TRUE(response) << error_text(response);
  EXPECT_EQ(response->body, "tunnelled");
  ASSERT_EQ(proxy.requests().size(), 1U);
  // The CONNECT target is the host and port from the URL, while the target server sees just the
  // path, sent inside the tunnel.
  EXPECT_EQ(proxy.requests()[0].target, "localhost:" + std::to_string(target.port()));
  EXPECT_EQ(target.requests().at(0).target, "/x");
}

TEST(HttpProxy, HttpsProxyCarriesTlsInsideTls) {
  LoopbackServer target(testing::answer_all(http_response(200, "inner")), &testing::trusted_certificates());
  LoopbackServer proxy(connect_proxy(), &testing::trusted_certificates());
  Agent agent = direct_agent();
  // https = true makes the client use TLS to the proxy and then a second TLS session to the target
  // inside it.
  agent.proxies.https = ProxyEndpoint{.host = "localhost", .port = proxy.port(), .https = true};
  for (int i = 0; i < 2; ++i) {
    const auto response = http_execute(agent, get(local(target, "/", true)));
    ASSERT_TRUE(response) << error_text(response);
    EXPECT_EQ(response->body, "inner");
  }
  EXPECT_EQ(proxy.connections(), 1) << "the tunnelled connection is kept like any other";
}

TEST(HttpProxy, RefusedConnectNamesTheProxyAndStatus) {
  LoopbackServer proxy(connect_proxy("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"));
  Agent agent = direct_agent();
  agent.proxies.https = ProxyEndpoint{.host = "127.0.0.1", .port = proxy.port()};
  // The refusal comes from the proxy, and the error text names the proxy's address and its status.
  const auto response = http_execute(agent, get("https://localhost:9/"));
  EXPECT_EQ(error_text(response),
            "transport error: proxy 127.0.0.1:" + std::to_string(proxy.port()) + ": refused CONNECT with status 407");
}

TEST(HttpRedirect, MethodAndBodyByStatus) {
  struct Case {
    int status;
    const char* method;
    bool body_kept;
  };
  // 302, 301 and 303 turn the POST into a GET without body or body headers, while 307 and 308
  // repeat method and body; each status gets a server of its own.
  for (const Case& c : {Case{302, "GET", false}, Case{301, "GET", false}, Case{303, "GET", false},
                        Case{307, "POST", true}, Case{308, "POST", true}}) {
    LoopbackServer server([&](ServerConnection& connection) {
      while (auto request = connection.read_request()) {
        // Only /hook redirects, so each chain has exactly two requests and the second is the
        // followed one.
        connection.write(request->target == "/hook" ? http_response(c.status, "", "Location: /next\r\n")
                                                    : http_response(200, "done"));
      }
    });
    HttpRequest post{.method = Method::Post, .url = local(server, "/hook")};
    post.headers = {{"Content-Type", "application/json"}};
    post.body = std::make_shared<const std::string>(R"({"a":1})");
    const auto response = http_execute(direct_agent(), post);
    ASSERT_TRUE(response) << error_text(response);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U) << c.status;
    EXPECT_EQ(requests[1].method, c.method) << c.status;
    EXPECT_EQ(requests[1].body, c.body_kept ? R"({"a":1})" : "") << c.status;
    EXPECT_EQ(requests[1].header("content-type").has_value(), c.body_kept) << c.status;
    EXPECT_EQ(requests[1].header("content-length").has_value(), c.body_kept) << c.status;
    EXPECT_EQ(server.connections(), 1) << "the drained connection serves the next hop";
  }
}

TEST(HttpRedirect, OnlySafeHeadersFollowToAnotherOrigin) {
  LoopbackServer other(testing::answer_all(http_response(200)));
  LoopbackServer first([&](ServerConnection& connection) {
    while (auto request = connection.read_request()) {
      const auto to = request->target == "/far" ? "http://127.0.0.1:" + std::to_string(other.port()) + "/landing"
                                                : std::string("/far");
      connection.write(http_response(302, "", "Location: " + to + "\r\n"));
    }
  });
  auto request = get(local(first, "/near"));
  // Authorization and X-Api-Key reach the same-origin hop but are stripped on the hop to the other
  // server's port, while Accept goes everywhere.
  request.headers = {{"Authorization", "Bearer secret"}, {"X-Api-Key", "key"}, {"Accept", "text/plain"}};
  const auto response = http_execute(direct_agent(), request);
  ASSERT_TRUE(response) << error_text(response);

  const auto same_origin = first.requests().at(1);
  EXPECT_EQ(same_origin.header("authorization"), "Bearer secret");
  EXPECT_EQ(same_origin.header("x-api-key"), "key");
  const auto landed = other.requests().at(0);
  EXPECT_FALSE(landed.header("authorization"));
  EXPECT_FALSE(landed.header("x-api-key"));
  EXPECT_EQ(landed.header("accept"), "text/plain");
  EXPECT_FALSE(landed.header("referer")) << "the path of a webhook URL may hold its secret";
  // On a same-origin hop the Referer is the full URL that redirected.
  EXPECT_EQ(same_origin.header("referer"), local(first, "/near"));
}

TEST(HttpRedirect, BodyNeverGoesToAnotherOriginAndHttpsNeverDowngrades) {
  LoopbackServer other(testing::answer_all(http_response(200)));
  const std::string elsewhere = "Location: http://127.0.0.1:" + std::to_string(other.port()) + "/\r\n";
  // 307 would repeat the body, but the target is another origin, so the redirect is not followed
  // and the 307 comes back as the answer.
  LoopbackServer plain(testing::answer_all(http_response(307, "", elsewhere)));
  HttpRequest post{.method = Method::Post, .url = local(plain)};
  post.body = std::make_shared<const std::string>("message");
  const auto kept = http_execute(direct_agent(), post);
  ASSERT_TRUE(kept) << error_text(kept);
  EXPECT_EQ(kept->status, 307);

  // A redirect from https to http is an error rather than a returned 3xx.
  LoopbackServer secure(testing::answer_all(http_response(301, "", elsewhere)), &testing::trusted_certificates());
  EXPECT_EQ(error_text(http_execute(direct_agent(), get(local(secure, "/", true)))),
            "transport error: refused a redirect from https to http");
  // Neither redirect reached the other server.
  EXPECT_TRUE(other.requests().empty());
}

TEST(HttpRedirect, TenAreFollowedThenTheAnswerIsFinal) {
  // Every answer redirects; after the first request and ten followed ones, eleven in all, the last
  // 302 is returned as it is.
  LoopbackServer server(testing::answer_all(http_response(302, "", "Location: /again\r\n")));
  const auto response = http_execute(direct_agent(), get(local(server)));
  ASSERT_TRUE(response) << error_text(response);
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(server.requests().size(), 11U);
}

// The first connection answers once, then takes the next request and closes without a word.
LoopbackServer::Handler dies_after_first_answer() {
  // The counter is shared by every connection the handler serves, so only the first connection
  // hangs up.
  auto seen = std::make_shared<std::atomic<int>>(0);
  return [seen](ServerConnection& connection) {
    const bool first = seen->fetch_add(1) == 0;
    if (!connection.read_request()) return;
    connection.write(http_response(200, "one"));
    if (first) {
      (void)connection.read_request();
      return;
    }
    while (connection.read_request()) connection.write(http_response(200, "again"));
  };
}

TEST(HttpPool, StaleReusedConnectionIsRetriedOnceForSafeMethods) {
  LoopbackServer server(dies_after_first_answer());
  const Agent agent = direct_agent();
  // The first call leaves its connection idle in the agent's pool.
  ASSERT_TRUE(http_execute(agent, get(local(server))));
  // The pooled connection fails on this GET, so the request runs again on a new connection, whose
  // first answer is one.
  const auto retried = http_execute(agent, get(local(server)));
  ASSERT_TRUE(retried) << error_text(retried);
  EXPECT_EQ(retried->body, "one");
  EXPECT_EQ(server.connections(), 2);

  LoopbackServer posts(dies_after_first_answer());
  // A POST on the dead pooled connection is not repeated, and its error is returned.
  ASSERT_TRUE(http_execute(agent, HttpRequest{.method = Method::Post, .url = local(posts)}));
  EXPECT_EQ(error_text(http_execute(agent, HttpRequest{.method = Method::Post, .url = local(posts)})),
            "transport error: connection closed before a response");
}

TEST(HttpPool, ConnectionClosedByTheServerIsNotReused) {
  LoopbackServer server([](ServerConnection& connection) {
    // The server answers once and closes its sending side while keeping the socket open to read.
    if (connection.read_request()) connection.write(http_response(200, "bye"));
    ::shutdown(connection.socket(), SHUT_WR);
    (void)connection.read_some();
  });
  const Agent agent = direct_agent();
  ASSERT_TRUE(http_execute(agent, get(local(server))));
  // The close reaches the client asynchronously; the probe must see it and connect again.
  const auto second = http_execute(agent, get(local(server)));
  ASSERT_TRUE(second) << error_text(second);
  // The second request needed a new connection.
  EXPECT_EQ(server.connections(), 2);
}

TEST(HttpErrors, PeerThatHangsUpDuringTheBodyIsAnErrorNotASignal) {
  for (const bool tls : {false, true}) {
    // The server reads once and closes while an 8 MiB body is still being sent, so the write fails
    // mid-body; over plain TCP and TLS alike this must be an Unconfirmed error and not a SIGPIPE
    // that ends the process.
    LoopbackServer server([](ServerConnection& connection) { (void)connection.read_some(); },
                          tls ? &testing::trusted_certificates() : nullptr);
    HttpRequest post{.method = Method::Post, .url = local(server, "/", tls)};
    post.body = std::make_shared<const std::string>(std::string(8 * 1024 * 1024, 'x'));
    const auto result = http_execute(direct_agent(), post);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().as<Error::Unconfirmed>()) << error_text(result);
  }
}

TEST(HttpErrors, StagesAndTexts) {
  LoopbackServer silent([](ServerConnection& connection) {
    if (connection.read_request()) (void)connection.read_some();  // never answers
  });
  auto slow = get(local(silent));
  // A 200 ms read time-out against a server that reads the request and never answers.
  slow.read_timeout = Duration::from_millis(200);
  EXPECT_EQ(error_text(http_execute(direct_agent(), slow)), "transport error: timed out (receive response)");

  LoopbackServer big(testing::answer_all(http_response(200, std::string(100, 'x'))));
  auto limited = get(local(big));
  // 100 bytes over a limit of 99 fail; limit 0 uses the default cap, which the small body fits.
  limited.body_limit = 99;
  EXPECT_EQ(error_text(http_execute(direct_agent(), limited)),
            "transport error: the response body is larger than request limit: 99");
  limited.body_limit = 0;
  EXPECT_EQ(error_text(http_execute(direct_agent(), limited)), "status 200");

  auto bad_header = get("http://localhost:9/");
  // A CRLF in a header value, a scheme other than http or https and a host with a space are all
  // rejected as bad requests.
  bad_header.headers = {{"X-Bad", "a\r\nb"}};
  EXPECT_EQ(error_text(http_execute(direct_agent(), bad_header)), "transport error: bad request: invalid value for header X-Bad");
  EXPECT_EQ(error_text(http_execute(direct_agent(), get("ftp://h/"))), "transport error: bad request: unsupported scheme ftp");
  EXPECT_TRUE(error_text(http_execute(direct_agent(), get("https://bad host/"))).starts_with("transport error: bad request"));
}

// Writes `opening` and then `each` every 20 ms, until the client goes away (or 15 s passed).
LoopbackServer::Handler trickle(std::string opening, std::string each) {
  // Send failing means the client went away; 750 steps of 20 ms bound the handler at about 15 s,
  // and MSG_NOSIGNAL keeps the server thread from getting SIGPIPE.
  return [opening = std::move(opening), each = std::move(each)](ServerConnection& connection) {
    if (!connection.read_request()) return;
    connection.write(opening);
    for (int i = 0; i < 750; ++i) {
      if (::send(connection.socket(), each.data(), each.size(), MSG_NOSIGNAL) <= 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
}

TEST(HttpDeadline, TricklingPeerIsCutOffAtTheExchangeDeadline) {
  struct Case {
    const char* label;
    std::string opening;
    std::string each;
    const char* error;
  };
  // Each case sends data every 20 ms, well within the 150 ms read time-out: an endless header
  // line, a stream of 100 Continue responses, a body one byte at a time, and trailer lines after
  // the last chunk.
  const Case cases[] = {
      {"a header line that never ends", "HTTP/1.1 200 OK\r\nX-Slow: ", "a",
       "transport error: timed out (receive response)"},
      {"interim responses, slowly", "", "HTTP/1.1 100 Continue\r\n\r\n", "transport error: timed out (receive response)"},
      {"a body a byte at a time", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "b",
       "transport error: timed out (receive body)"},
      {"trailer lines, slowly", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n",
       "X-Trailer: t\r\n", "transport error: timed out (receive body)"},
  };
  for (const Case& c : cases) {
    LoopbackServer server(trickle(c.opening, c.each));
    auto request = get(local(server));
    // Every byte comes well within the read time-out; only the deadline of 0.1 + 3 x 0.15 s ends it.
    request.connect_timeout = Duration::from_millis(100);
    request.read_timeout = Duration::from_millis(150);
    EXPECT_EQ(exchange_time_limit(request), Duration::from_millis(550));
    // The error names the stage where the deadline struck, response head or body.
    EXPECT_EQ(error_text(http_execute(direct_agent(), request)), c.error) << c.label;
  }
}

TEST(HttpDeadline, InterimFloodCountsIntoTheHeadLimit) {
  LoopbackServer server([](ServerConnection& connection) {
    if (!connection.read_request()) return;
    // 10,000 interim responses of 25 bytes, 250,000 bytes, arrive at once without a time-out being
    // reached, so only their combined size against the head limit can stop them.
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    for (int i = 0; i < 10000; ++i) {
      if (::send(connection.socket(), interim.data(), interim.size(), MSG_NOSIGNAL) <= 0) return;
    }
  });
  EXPECT_EQ(error_text(http_execute(direct_agent(), get(local(server)))),
            "transport error: the response head is too large");
}

TEST(HttpDeadline, LimitIsDerivedFromTheTimeOutsAndBounded) {
  HttpRequest request;
  // The default time-outs give a limit of 95 s.
  EXPECT_EQ(exchange_time_limit(request), Duration::from_seconds(95));
  // Time-outs beyond the clock's range neither overflow into an instant failure nor wait forever.
  request.connect_timeout = Duration::from_seconds(10'000'000'000);
  request.read_timeout = Duration::from_seconds(std::numeric_limits<std::uint64_t>::max());
  // Both time-outs are so large that the limit is clamped to max_exchange_time.
  EXPECT_EQ(exchange_time_limit(request), max_exchange_time);
  LoopbackServer server(testing::answer_all(http_response(200, "ok")));
  request.url = local(server);
  // A real request with these time-outs still completes instead of failing at once.
  EXPECT_EQ(error_text(http_execute(direct_agent(), request)), "status 200");
}

}  // namespace
}  // namespace corvanta
