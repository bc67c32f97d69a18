// Sending through Corvanta to a real HTTP server on loopback: the test notification, refused and
// missing URLs, failed deliveries without the URL's secrets, and the type of each level.
#include "health/status_notify.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include <corvanta/notify.hpp>
#include "support/catalog_language.hpp"
#include "support/chat_peer.hpp"
#include "support/delivery.hpp"
#include "support/loopback.hpp"
#include "support/smtp_peer.hpp"
#include <corvanta/system_machine.hpp>

namespace quarrytide {
namespace {

using corvanta::testing::answer_all;
using corvanta::testing::http_response;
using corvanta::testing::LoopbackServer;

std::string hook(const LoopbackServer& server, std::string_view path = "hook") {
  return "json://127.0.0.1:" + std::to_string(server.port()) + "/" + std::string(path);
}

Json body_of(const LoopbackServer& server, std::size_t index = 0) {
  const auto requests = server.requests();
  if (requests.size() <= index) return Json();
  return parse_json(requests[index].body, RepeatedKeys::Refused).value_or(Json());
}

TEST(StatusNotify, TestNotificationArrives) {
  InLanguage english("en");
  LoopbackServer server(answer_all(http_response(200)));
  ASSERT_TRUE(send_test_notification(hook(server)));
  const Json body = body_of(server);
  EXPECT_EQ(body["title"], "Quarrytide test notification");
  EXPECT_EQ(body["message"], "🟢 It works!");
  EXPECT_EQ(body["type"], "success");
}

TEST(StatusNotify, RefusedAndMissingUrlsSendNothing) {
  InLanguage english("en");
  LoopbackServer server(answer_all(http_response(200)));
  const auto refused = send_test_notification(hook(server) + " gopher://user:pw@x/y");
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe_notify_error(refused.error()),
            "invalid notification URL: gopher://x/...: unsupported URL scheme: gopher://");
  const auto none = send_test_notification(" ; ");
  ASSERT_FALSE(none);
  EXPECT_EQ(describe_notify_error(none.error()), "no notification URLs: set QUARRYTIDE_NOTIFY_URLS");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(StatusNotify, LevelsAndOneLineMessages) {
  LoopbackServer server(answer_all(http_response(200)));
  const std::pair<HealthLevel, const char*> cases[] = {
      {HealthLevel::Success, "success"}, {HealthLevel::Warning, "warning"}, {HealthLevel::Failure, "failure"}};
  std::size_t index = 0;
  for (const auto& [level, type] : cases) {
    auto notifier = corvanta::default_notifier();
    ASSERT_TRUE(send_notification(notifier, {}, hook(server), level, "nas: docs is now something\n"));
    const Json body = body_of(server, index++);
    EXPECT_EQ(body["type"], type);
    EXPECT_EQ(body["message"], "nas: docs is now something") << "a title alone is the body too";
  }
}

TEST(StatusNotify, FailedDeliveriesNeverShowTheToken) {
  LoopbackServer server(answer_all(http_response(500)));
  auto notifier = corvanta::default_notifier();
  const auto sent = send_notification(notifier, {}, hook(server, "hook/s3cr3t-t0ken?retry=0"),
                                      HealthLevel::Failure, "title\nbody");
  ASSERT_FALSE(sent);
  const std::string text = describe_notify_error(sent.error());
  EXPECT_NE(text.find("HTTP 500"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;

  // The warnings of a delivery that failed after a retry are not "sent with a warning".
  std::vector<std::string> warnings;
  auto again = corvanta::default_notifier();
  EXPECT_FALSE(send_notification(
      again, [&](std::string_view warning) { warnings.emplace_back(warning); }, hook(server, "hook?retry=1&wait=0"),
      HealthLevel::Failure, "title\nbody"));
  EXPECT_EQ(server.requests().size(), 3U);
  EXPECT_EQ(warnings, std::vector<std::string>{});
}

// ---- every service, as each one receives the same message ----

namespace peers = corvanta::testing;

// The texts of one request as its service reads them: the fields that carry the message, decoded.
using Reader = std::string (*)(const peers::ReceivedRequest&);

std::string json_field(const peers::ReceivedRequest& request, std::initializer_list<const char*> path) {
  nlohmann::json value = nlohmann::json::parse(request.body, nullptr, false);
  for (const char* key : path) {
    if (!value.is_object() || !value.contains(key)) return {};
    value = value[key];
  }
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string form_field(const peers::ReceivedRequest& request, std::string_view name) {
  for (const auto& [key, value] : peers::form_fields(request.body)) {
    if (key == name) return value;
  }
  return {};
}

struct ServiceCase {
  const char* url;  // "{port}": the peer's
  Reader read;
  std::size_t limit;  // characters of one request's text
  bool split;         // the whole text arrives in several requests, else its head in one
  bool escaped;       // the service reads markup: "<" and "&" arrive as references
};

// The replies a service needs to go on: a Matrix homeserver's, Slack's, Telegram's, Pushover's.
std::string service_reply(const peers::ReceivedRequest& request) {
  const std::string& target = request.target;
  if (target.find("/account/whoami") != std::string::npos) return http_response(200, R"({"user_id":"@q:localhost"})");
  if (target.find("/join/") != std::string::npos) return http_response(200, R"({"room_id":"!r:localhost"})");
  if (target.find("/send/") != std::string::npos) return http_response(200, R"({"event_id":"$e"})");
  if (target.starts_with("/services/")) return http_response(200, "ok");
  if (target.starts_with("/1/messages")) return http_response(200, R"({"status":1,"request":"r"})");
  return http_response(200, R"({"ok":true,"result":{}})");
}

// A failure text as long as a rustic error makes it: a short line, then one of some 6,000
// characters, with "<" and "&" that markup would eat.
std::string long_failure_text() {
  std::string line;
  for (int i = 0; line.size() < 6000; ++i) line += "word" + std::to_string(i) + " ";
  return "nas: docs is failing\nBackup of <docs> failed: a & b\n" + line + "END";
}

// What one service received of the text: each request's text (none of the requests that carry
// none), within its limit, in the service's markup, whole when split and cut to fit otherwise.
void expect_text_kept(const ServiceCase& c, const std::vector<std::string>& texts, const std::string& text) {
  ASSERT_FALSE(texts.empty()) << c.url;
  const std::string docs = c.escaped ? "&lt;docs&gt;" : "<docs>";
  const std::string ampersand = c.escaped ? "a &amp; b" : "a & b";
  std::string joined;
  for (const std::string& each : texts) {
    EXPECT_LE(each.size(), c.limit) << c.url;
    joined += each;
  }
  EXPECT_NE(joined.find(docs), std::string::npos) << c.url << ": " << joined.substr(0, 200);
  EXPECT_NE(joined.find(ampersand), std::string::npos) << c.url << ": " << joined.substr(0, 200);
  if (c.split || text.size() <= c.limit) {
    EXPECT_TRUE(joined.ends_with("END")) << c.url << ": the whole text arrives";
    EXPECT_EQ(texts.size() > 1, c.split && text.size() > c.limit) << c.url;
  } else {
    EXPECT_EQ(texts.size(), 1U) << c.url;
    EXPECT_GT(texts[0].size(), c.limit / 2) << c.url << ": the body is kept as far as it fits";
  }
}

TEST(StatusNotify, EveryServiceGetsThePlainTextWithinItsLimits) {
  const ServiceCase cases[] = {
      {"tgram://987:tok/-5?image=no", [](const auto& r) { return json_field(r, {"text"}); }, 4096, true, true},
      {"discord://555/tok?avatar=no", [](const auto& r) { return json_field(r, {"content"}); }, 2000, true, false},
      {"slack://T1/B2/C3?image=no",
       [](const auto& r) -> std::string {
         const auto value = nlohmann::json::parse(r.body, nullptr, false);
         return value.contains("attachments") ? value["attachments"][0].value("text", "") : "";
       },
       35000, true, true},
      {"pover://ukey@tok", [](const auto& r) { return form_field(r, "message"); }, 1024, false, false},
      {"ntfys://localhost:{port}/alerts", [](const auto& r) { return json_field(r, {"message"}); }, 7600, false,
       false},
      {"matrixs://tok@localhost:{port}/!r:localhost?discovery=no",
       [](const auto& r) { return json_field(r, {"body"}); }, 65000, true, false},
      {"gotifys://localhost:{port}/Tok1", [](const auto& r) { return json_field(r, {"message"}); }, 32768, false,
       false},
      {"jsons://localhost:{port}/hook", [](const auto& r) { return json_field(r, {"message"}); }, 32768, false, false},
      {"signals://localhost:{port}/15551234567/15550000001",
       [](const auto& r) { return json_field(r, {"message"}); }, 32768, true, false},
  };
  const std::string text = long_failure_text();
  for (const ServiceCase& c : cases) {
    const peers::ServicePeer peer({"api.telegram.org", "discord.com", "hooks.slack.com", "api.pushover.net"},
                                  service_reply);
    auto notifier = corvanta::notifier_with_machine(peer.machine);
    const auto sent =
        send_notification(notifier, {}, peers::with_port(c.url, peer.server.port()), HealthLevel::Failure, text);
    EXPECT_TRUE(sent) << c.url << ": " << (sent ? "" : describe_notify_error(sent.error()));
    std::vector<std::string> texts;
    for (const peers::ReceivedRequest& request : peer.server.requests()) {
      if (std::string read = c.read(request); !read.empty()) texts.push_back(std::move(read));
    }
    expect_text_kept(c, texts, text);
  }

  // A mail carries the text as its one plain part, lines and all.
  const peers::SmtpPeer smtp;
  auto notifier = corvanta::notifier_with_machine(std::make_shared<corvanta::SystemMachine>(corvanta::Agent{}));
  ASSERT_TRUE(send_notification(notifier, {},
                                "mailto://127.0.0.1:" + std::to_string(smtp.port()) +
                                    "?from=bot@example.org&to=ops@example.org",
                                HealthLevel::Failure, text));
  const Json mail = parse_json(smtp.file("0.json"), RepeatedKeys::Refused).value_or(Json());
  EXPECT_EQ(mail["subject"], "nas: docs is failing");
  EXPECT_EQ(mail["texts"].size(), 1U);
  EXPECT_EQ(mail["texts"][0], text.substr(text.find('\n') + 1) + "\n");
}

}  // namespace
}  // namespace quarrytide
