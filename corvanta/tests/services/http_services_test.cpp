// What the push services that post over HTTPS share: how they retry, and that their secrets stay
// out of debug texts, outcomes, warnings and logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logging.hpp"
#include <corvanta/notify.hpp>
#include "services/pushover.hpp"
#include "support/chat_delivery.hpp"
#include "support/chat_peer.hpp"
#include "support/delivery.hpp"
#include "support/fake_machine.hpp"
#include "support/loopback.hpp"
#include <corvanta/system_machine.hpp>

namespace corvanta {
namespace {

using testing::http_response;

constexpr std::string_view marker = "Zq9Marker";
const std::string key_marker = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One URL per service, each sending one request per message, with a secret wherever the service
// takes one.
std::vector<std::string> service_urls() {
  const std::string m(marker);
  return {
      "pover://U" + m + "@T" + m + "?key=" + key_marker,
      "ntfys://user:P" + m + "@localhost:{port}/topic",
      "ntfys://tk_" + m + "@localhost:{port}/topic",
      "apprises://user:P" + m + "@localhost:{port}/T" + m + "?+X-Key=H" + m + "&v=1",
      "hassios://user:P" + m + "@localhost:{port}/T" + m,
      "gotifys://localhost:{port}/T" + m,
      "signals://user:P" + m + "@localhost:{port}/15551234567/15550000001",
  };
}

struct Api : testing::ServiceStandIn {
  explicit Api(std::string response) : Api(testing::answer_all(std::move(response))) {}
  explicit Api(testing::LoopbackServer::Handler handler) : ServiceStandIn(std::move(handler)) {
    take_host(pushover_api_host);
  }
  testing::Delivery send(const std::string& url) { return ServiceStandIn::send(url, {.title = "T", .body = "B"}); }
};

TEST(HttpServices, ServerErrorsAreRetriedRefusalsAndRateLimitsAreNot) {
  for (const std::string& url : service_urls()) {
    Api failing(http_response(500, "down"));
    EXPECT_FALSE(failing.send(url + (url.find('?') == std::string::npos ? "?" : "&") + "retry=1&wait=0").summary() ==
                 "ok");
    EXPECT_EQ(failing.server.requests().size(), 2U) << url;

    Api refusing(http_response(404, "gone"));
    EXPECT_FALSE(refusing.send(url + (url.find('?') == std::string::npos ? "?" : "&") + "retry=3&wait=0").summary() ==
                 "ok");
    EXPECT_EQ(refusing.server.requests().size(), 1U) << url;

    Api limiting(http_response(429, "", "Retry-After: 30\r\n"));
    const auto limited = limiting.send(url + (url.find('?') == std::string::npos ? "?" : "&") + "retry=0");
    const Error& error = *limited.outcomes.at(0).records.at(0).error;
    ASSERT_NE(error.as<Error::RateLimited>(), nullptr) << url << ": " << fmt_notify_error(error);
    EXPECT_EQ(error.as<Error::RateLimited>()->retry_after, Duration::from_seconds(30)) << url;
  }
}

TEST(HttpServices, APortThatIsNoPortIsRefusedAndNothingIsSent) {
  const char* urls[] = {"ntfy://u:p@127.0.0.1:{port}/topic",        "hassio://127.0.0.1:{port}/Token1",
                        "signal://127.0.0.1:{port}/15551234567",     "mailto://u:p@example.org:{port}?to=a@b.org",
                        "gotify://127.0.0.1:{port}/Token1",          "apprise://127.0.0.1:{port}/Token1",
                        "json://127.0.0.1:{port}/hook",              "matrix://u:p@127.0.0.1:{port}/#room"};
  for (const char* port : {"8o8o", "99999", ""}) {
    for (const char* url : urls) {
      auto machine = std::make_shared<testing::FakeMachine>();
      const std::string text = std::string(url).replace(std::string(url).find("{port}"), 6, port);
      const auto delivery = testing::deliver_with(machine, text, {.title = "T", .body = "B"});
      ASSERT_EQ(delivery.url_errors.size(), 1U) << text;
      EXPECT_NE(fmt_notify_error(delivery.url_errors[0]).find("port"), std::string::npos)
          << text << ": " << fmt_notify_error(delivery.url_errors[0]);
      EXPECT_TRUE(machine->calls.empty()) << text;
    }
  }
}

TEST(HttpServices, ARedirectedPostIsAFailureNamingWhereItLedAndNothingIsResent) {
  // Another origin that would accept anything it were sent.
  testing::LoopbackServer elsewhere(testing::answer_all(http_response(200, "{}")), &testing::trusted_certificates());
  const std::string location = "https://localhost:" + std::to_string(elsewhere.port()) + "/landing";
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const std::string& url : service_urls()) {
      Api api(http_response(status, "", "Location: " + location + "\r\n"));
      const std::string summary = api.send(url + (url.find('?') == std::string::npos ? "?" : "&") + "retry=2").summary();
      EXPECT_NE(summary.find("HTTP " + std::to_string(status) + ": redirected to " + location), std::string::npos)
          << url << ": " << summary;
      EXPECT_EQ(api.server.requests().size(), 1U) << url;
    }
  }
  // A plain http front end that sends everyone to https: the upgrade is not followed with a body.
  for (const char* url : {"ntfy://localhost:{port}/topic", "json://localhost:{port}/hook", "gotify://localhost:{port}/Tok1"}) {
    testing::LoopbackServer front(testing::answer_all(http_response(301, "", "Location: " + location + "\r\n")));
    const auto delivery = testing::deliver_with(std::make_shared<SystemMachine>(Agent{}),
                                                testing::with_port(url, front.port()), {.title = "T", .body = "B"});
    EXPECT_NE(delivery.summary().find("HTTP 301: redirected to " + location), std::string::npos) << delivery.summary();
    EXPECT_EQ(front.requests().size(), 1U) << url;
  }
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(HttpServices, SecretsStayOutOfTextsWarningsAndLogs) {
  const testing::LogCapture log;
  std::vector<std::string> texts;
  // A server that quotes the request it refuses, head and body: what it echoes is masked.
  const auto echo = testing::answer_each(testing::echoing_refusal);
  std::vector<std::string> credentials;
  for (const std::string& url : service_urls()) {
    for (const auto& handler : {testing::answer_all(http_response(200)), testing::answer_all(http_response(401, "no")), echo}) {
      Api api(handler);
      Notifier notifier = notifier_with_machine(api.machine);
      ASSERT_TRUE(parse_url_list(notifier, testing::with_port(url, api.server.port())).empty()) << url;
      texts.push_back(notifier.targets.at(0).service->describe());
      for (const Outcome& outcome : notifier_send(notifier, {.title = "T", .body = "B"})) {
        texts.push_back(outcome.label);
        for (const AttemptRecord& record : outcome.records) {
          if (record.key) texts.push_back(*record.key);
          if (record.error) texts.push_back(fmt_notify_error(*record.error));
        }
        texts.insert(texts.end(), outcome.warnings.begin(), outcome.warnings.end());
        const auto summary = outcome_summary({outcome});
        if (!summary) texts.push_back(summary.error());
      }
      // Basic credentials show no marker; their Base64 text must not show either.
      for (const testing::ReceivedRequest& request : api.server.requests()) {
        const auto authorization = request.header("authorization");
        if (authorization && authorization->find(' ') != std::string::npos) {
          credentials.push_back(authorization->substr(authorization->find(' ') + 1));
        }
      }
    }
  }
  EXPECT_GE(credentials.size(), 3U);
  const std::vector<std::string> lines = log.lines();
  texts.insert(texts.end(), lines.begin(), lines.end());
  EXPECT_GT(texts.size(), 30U);
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(marker), std::string::npos) << text;
    EXPECT_EQ(text.find(key_marker), std::string::npos) << text;
    for (const std::string& credential : credentials) EXPECT_EQ(text.find(credential), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace corvanta
