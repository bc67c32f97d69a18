// The Matrix webhook modes end to end, and what the service lets out of its secrets: targets of a
// notifier sending through the system machine to peers on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "logging.hpp"
#include <corvanta/notify.hpp>
#include <corvanta/outcome.hpp>
#include "services/matrix/fake_homeserver.hpp"
#include "services/matrix/matrix.hpp"
#include "support/chat_delivery.hpp"
#include "support/chat_peer.hpp"
#include "support/delivery.hpp"
#include "support/fake_env.hpp"
#include "warnings.hpp"

namespace corvanta::matrix {
namespace {

using testing::http_response;
using testing::LoopbackServer;

const NotifyMessage report{
    .title = "Backup done",
    .body = "3 files",
    .attachments = {{.name = "r.txt", .bytes = std::make_shared<const std::string>("x"), .mime_type = "text/plain"}},
    .notify_type = NotifyType::Success};

std::vector<Outcome> send(const std::string& url, std::shared_ptr<Machine> machine, const NotifyMessage& message = report) {
  const testing::Delivery delivery = testing::deliver_with(std::move(machine), url, message);
  EXPECT_TRUE(delivery.url_errors.empty()) << url;
  return delivery.outcomes;
}

std::string summary(const std::vector<Outcome>& outcomes) { return testing::Delivery{outcomes, {}}.summary(); }

std::shared_ptr<testing::FakeEnv> fixed_clock() {
  auto env = std::make_shared<testing::FakeEnv>();
  env->set_unix_seconds(1'700'000'000);
  return env;
}

TEST(MatrixWebhookDelivery, EachModePostsItsPayloadWithoutAttachments) {
  const std::string app = default_app_identity().app_id;
  LoopbackServer plain(testing::answer_all(http_response(200)));
  LoopbackServer secure(testing::answer_all(http_response(202)), &testing::trusted_certificates());
  const std::string t2bot_id = std::string(62, 'a') + "42";
  struct Case {
    const char* label;
    std::string url;
    const LoopbackServer* server;
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"matrix", "matrix://bob:tok@127.0.0.1:{port}/?mode=matrix", &plain, "/api/v1/matrix/hook/tok",
       R"({"displayName":"bob","format":"plain","text":"Backup done\r\n3 files"})"},
      {"slack", "matrix://tok@127.0.0.1:{port}/?mode=slack", &plain, "/api/v1/matrix/hook/tok",
       R"({"attachments":[{"color":"#3AA337","footer":")" + app +
           R"(","text":"3 files","title":"Backup done","ts":"now"}],"mrkdwn":false,"username":")" + app + R"("})"},
      {"hookshot", "matrix://bob:tok@127.0.0.1:{port}/?mode=hookshot&path=/hooks/", &plain, "/hooks/tok",
       R"({"html":"Backup done\r<br/>3 files","text":"Backup done\r\n3 files","username":"bob"})"},
      {"t2bot", "https://webhooks.t2bot.io/api/v1/matrix/hook/" + t2bot_id, &secure, "/api/v1/matrix/hook/" + t2bot_id,
       R"({"displayName":")" + app + R"(","format":"plain","text":"Backup done\r\n3 files"})"},
  };
  for (const Case& c : cases) {
    const std::size_t before = c.server->requests().size();
    const std::string url = c.url.find("{port}") == std::string::npos ? c.url : testing::with_port(c.url, c.server->port());
    auto machine = loopback_machine(secure.port());
    ASSERT_EQ(summary(send(url, machine)), "ok") << c.label;
    const auto requests = c.server->requests();
    ASSERT_EQ(requests.size(), before + 1) << c.label;
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "POST") << c.label;
    EXPECT_EQ(request.target, c.target) << c.label;
    EXPECT_EQ(request.header("user-agent"), app) << c.label;
    EXPECT_EQ(request.header("content-type"), "application/json") << c.label;
    // The Slack form's time stamp is the clock's: "now" stands for it.
    nlohmann::json body = nlohmann::json::parse(request.body);
    if (body.contains("attachments")) {
      const double stamp = body["attachments"][0]["ts"].get<double>();
      EXPECT_NEAR(stamp, system_env()->unix_time_f64(), 60) << c.label;
      body["attachments"][0]["ts"] = "now";
    }
    EXPECT_EQ(body.dump(), c.body) << c.label;
  }
}

TEST(MatrixWebhookDelivery, RefusalsAreFinalAndServerErrorsRetried) {
  for (const auto& [status, retry, requests] : {std::tuple{400, 2, 1U}, std::tuple{500, 1, 2U}}) {
    LoopbackServer server(testing::answer_all(http_response(status)));
    const std::string url =
        testing::with_port("matrix://tok@127.0.0.1:{port}/?mode=matrix&retry=" + std::to_string(retry), server.port());
    const auto outcomes = send(url, loopback_machine());
    EXPECT_NE(summary(outcomes), "ok");
    EXPECT_EQ(server.requests().size(), requests) << status;
  }
  const auto empty = send("matrix://tok@127.0.0.1:9/?mode=", loopback_machine());
  EXPECT_TRUE(summary(empty).ends_with("service error: Matrix webhook mode is not set")) << summary(empty);
}

// Every text the library lets out of sends: target descriptions, outcomes, warnings, log lines.
class Leaks {
 public:
  void send(const std::string& url, std::shared_ptr<Machine> machine) {
    std::vector<Outcome> outcomes;
    {
      Notifier notifier = notifier_with_machine(std::move(machine));
      for (const Error& error : parse_url_list(notifier, url)) texts_.push_back(fmt_notify_error(error));
      for (const DeliveryTarget& target : notifier.targets) texts_.push_back(target.service->describe());
      outcomes = notifier_send(notifier, NotifyMessage{.title = "t", .body = "b"});
    }
    EXPECT_NE(summary(outcomes), "ok") << url;
    for (std::string& text : testing::outcome_texts(outcomes)) texts_.push_back(std::move(text));
  }

  // The texts holding `marker`.
  std::vector<std::string> holding(std::string_view marker) const {
    std::vector<std::string> out;
    for (const std::string& text : all()) {
      if (text.find(marker) != std::string::npos) out.push_back(text);
    }
    return out;
  }
  std::size_t size() const { return all().size(); }

 private:
  std::vector<std::string> all() const {
    std::vector<std::string> texts = log_.lines();
    texts.insert(texts.end(), texts_.begin(), texts_.end());
    return texts;
  }

  testing::LogCapture log_;
  std::vector<std::string> texts_;
};

TEST(MatrixSecrets, NeverInDescriptionsOutcomesWarningsOrLogs) {
  const std::string t2bot_id = "t2bsecretmarker" + std::string(49, '0');
  std::uint16_t closed = 0;
  {
    LoopbackServer gone(testing::answer_all(http_response(200)));
    closed = gone.port();
  }
  FakeHomeserver refusing;
  refusing.script("POST /_matrix/client/v3/login", {http_response(403, R"({"errcode":"M_FORBIDDEN"})")});
  refusing.script("POST /_matrix/client/v3/register", {http_response(403, R"({"errcode":"M_FORBIDDEN"})")});
  FakeHomeserver failing;
  failing.script("PUT /_matrix/client/v3/rooms/", {http_response(403, R"({"errcode":"M_FORBIDDEN"})"),
                                                   http_response(502, "SECRETTOKEN SECRETPW")});
  LoopbackServer bridge(testing::answer_all(http_response(403, "no")), &testing::trusted_certificates());
  // Servers that quote the request they refuse, path and headers included.
  LoopbackServer echoing(testing::answer_each(testing::echoing_refusal), &testing::trusted_certificates());

  const std::string refused_port = std::to_string(refusing.port());
  const std::string failing_port = std::to_string(failing.port());
  Leaks leaks;
  leaks.send("matrixs://bob:SECRETPW@localhost:" + refused_port + "/!a:localhost", loopback_machine());
  leaks.send("matrixs://bob:SECRETPW@localhost:" + failing_port + "/!a:localhost?discovery=no",
             loopback_machine());
  leaks.send("matrixs://SECRETTOKEN@localhost:" + failing_port + "/!a:localhost?discovery=no",
             loopback_machine());
  leaks.send("matrixs://bob:SECRETPW@localhost:" + std::to_string(closed) + "/!a:localhost",
             loopback_machine());
  leaks.send("matrix://bob:SECRETPW@127.0.0.1:" + std::to_string(closed) + "/!a?mode=matrix",
             loopback_machine());
  leaks.send("https://webhooks.t2bot.io/api/v1/matrix/hook/" + t2bot_id, loopback_machine(bridge.port()));
  leaks.send("https://webhooks.t2bot.io/api/v1/matrix/hook/" + t2bot_id, loopback_machine(closed));
  leaks.send("https://webhooks.t2bot.io/api/v1/matrix/hook/" + t2bot_id, loopback_machine(echoing.port()));
  leaks.send("matrixs://SECRETTOKEN@localhost:" + std::to_string(echoing.port()) + "/!a:localhost?discovery=no",
             loopback_machine());
  leaks.send("matrixs://bob:SECRETPW@localhost:" + std::to_string(echoing.port()) + "/!a:localhost?discovery=no",
             loopback_machine());

  EXPECT_GT(leaks.size(), 40U);
  EXPECT_EQ(leaks.holding("SECRETPW"), std::vector<std::string>{});
  EXPECT_EQ(leaks.holding("SECRETTOKEN"), std::vector<std::string>{});
  EXPECT_EQ(leaks.holding("t2bsecretmarker"), std::vector<std::string>{});
}

TEST(MatrixSecrets, CredentialsInTheClearAreNoticed) {
  for (const auto& [url, warned] : {std::pair{"matrix://bob:pw@hs.example/!a", true},
                                    std::pair{"matrix://tok@hs.example/?mode=slack", true},
                                    std::pair{"matrixs://bob:pw@hs.example/!a", false},
                                    std::pair{"matrix://bob:pw@127.0.0.1/!a", false}}) {
    const auto service = parse_matrix_url(*parse_common_url_options(url, false));
    ASSERT_TRUE(service) << url;
    auto collector = std::make_shared<WarningCollector>();
    const WarningScope scope(collector);
    SendContext context{.asset = default_app_identity(), .env = fixed_clock()};
    (void)(*service)->send(context, PieceContext{.body = "b"});
    const auto warnings = collector->take();
    const bool found = std::ranges::any_of(warnings, [](const std::string& text) {
      return text == "Matrix: the password or access token goes to hs.example over plain HTTP; use matrixs:// to "
                     "protect it";
    });
    EXPECT_EQ(found, warned) << url;
  }
}

}  // namespace
}  // namespace corvanta::matrix
