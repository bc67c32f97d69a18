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
#include "support/delivery.hpp"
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
  explicit Api(std::string response) : ServiceStandIn(testing::answer_all(std::move(response))) {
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

TEST(HttpServices, SecretsStayOutOfTextsWarningsAndLogs) {
  const testing::LogCapture log;
  std::vector<std::string> texts;
  for (const std::string& url : service_urls()) {
    for (const std::string& response : {http_response(200), http_response(401, "no")}) {
      Api api(response);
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
    }
  }
  const std::vector<std::string> lines = log.lines();
  texts.insert(texts.end(), lines.begin(), lines.end());
  EXPECT_GT(texts.size(), 30U);
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find(marker), std::string::npos) << text;
    EXPECT_EQ(text.find(key_marker), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace corvanta
