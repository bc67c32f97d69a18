// Refusals in each service's own terms, from a real peer on loopback: a reply whose HTTP status
// says one thing and whose body another fails with the body's text, and is tried again exactly
// as the URL's "retry" and the kind of refusal say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/discord.hpp"
#include "services/pushover.hpp"
#include "services/telegram.hpp"
#include "support/chat_peer.hpp"
#include "support/delivery.hpp"

namespace corvanta {
namespace {

using testing::http_response;

// Services with fixed API hosts, which the peer takes over; ntfy and Matrix reach it through
// localhost and the {port} in their URLs.
const std::vector<std::string> fixed_hosts{std::string(telegram_api_host), std::string(pushover_api_host),
                                           std::string(discord_web_host)};

TEST(ServiceErrorReplies, FailWithTheirTextAndRetryAsTheUrlSays) {
  struct Case {
    const char* label;
    const char* url;  // "{port}": the peer's
    std::string reply;
    const char* text;        // part of the send's failure
    std::size_t requests;    // that reach the peer
    std::vector<Duration> sleeps;
  };
  // Telegram's and Pushover's refusals arrive with status 200 and still fail, and are not retried
  // despite retry=2, while a reply that asks to wait is retried after that wait. ntfy's retry=2
  // with wait=0 gives three requests and zero-length sleeps. Discord's retry=1 is expected to give
  // four requests and three 0.5 s sleeps, so the reply's retry_after is slept even with wait=0.
  const Case cases[] = {
      {"ntfy's 429 with its own code", "ntfys://localhost:{port}/alerts?retry=2&wait=0",
       http_response(429, R"({"code":42901,"http":429,"error":"limit reached: too many requests, please be nice",)"
                          R"("link":"https://ntfy.sh/docs/publish/#limitations"})"),
       "HTTP 429: limit reached: too many requests, please be nice (ntfy error 42901)", 3,
       {Duration::zero(), Duration::zero()}},
      {"Telegram's 200 with ok:false", "tgram://987:tok/-5?image=no&retry=2",
       http_response(200, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})"),
       "HTTP 400: {\"ok\":false,\"error_code\":400,\"description\":\"Bad Request: chat not found\"}", 1, {}},
      {"Telegram's 200 with ok:false asking to wait", "tgram://987:tok/-5?image=no&retry=1",
       http_response(200, R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 3",)"
                          R"("parameters":{"retry_after":3}})"),
       "Too Many Requests: retry after 3", 2, {Duration::from_seconds(3)}},
      {"Pushover's 200 with status 0", "pover://ukey@tok?retry=2",
       http_response(200, R"({"user":"invalid","errors":["user identifier is not a valid user, group, or )"
                          R"(subscribed user key"],"status":0,"request":"5042853c"})"),
       "Pushover refused the message: {\"user\":\"invalid\",\"errors\":[\"user identifier is not a valid user", 1,
       {}},
      {"Discord's 429 without rate-limit headers", "discord://555/tok?retry=1&wait=0",
       http_response(429, R"({"message":"You are being rate limited.","retry_after":0.5,"global":false})"),
       "HTTP 429: {\"message\":\"You are being rate limited.\"", 4,
       {Duration::from_millis(500), Duration::from_millis(500), Duration::from_millis(500)}},
      {"Matrix refusing the password", "matrixs://bob:pw@localhost:{port}/!r:localhost?discovery=no&retry=2",
       http_response(403, R"({"errcode":"M_FORBIDDEN","error":"Invalid username or password"})"),
       "login: HTTP 403: Matrix login refused: M_FORBIDDEN Invalid username or password", 1, {}},
  };
  for (const Case& c : cases) {
    const testing::ServicePeer peer(fixed_hosts, [&](const testing::ReceivedRequest&) { return c.reply; });
    // with_port puts the peer's port where a URL has {port}.
    const std::string failure = peer.send(testing::with_port(c.url, peer.server.port()), {.title = "T", .body = "B"});
    // A substring check, so each case pins only the part of the failure text that carries the
    // service's own words.
    EXPECT_NE(failure.find(c.text), std::string::npos) << c.label << ": " << failure;
    const auto requests = peer.server.requests();
    EXPECT_EQ(requests.size(), c.requests) << c.label;
    // The recorded sleeps must match in count and length, so a wait taken too often or for the
    // wrong time fails the case.
    EXPECT_EQ(peer.machine->sleeps(), c.sleeps) << c.label;
    for (const testing::ReceivedRequest& request : requests) {
      // The Matrix case must fail at login without trying to create an account, so no case's
      // requests may touch a /register path.
      EXPECT_EQ(request.target.find("/register"), std::string::npos) << c.label << ": no account is made";
    }
  }
}

}  // namespace
}  // namespace corvanta
