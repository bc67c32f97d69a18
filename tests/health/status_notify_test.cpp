// Sending through Corvanta to a real HTTP server on loopback: the test notification, refused and
// missing URLs, failed deliveries without the URL's secrets, and the type of each level.
#include "health/status_notify.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include <corvanta/notify.hpp>
#include "support/catalog_language.hpp"
#include "support/loopback.hpp"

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
}

}  // namespace
}  // namespace quarrytide
