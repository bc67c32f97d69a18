#include "services/homeassistant.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "support/delivery.hpp"
#include "support/loopback.hpp"
#include <corvanta/system_machine.hpp>

namespace corvanta {
namespace {

using testing::http_response;
using testing::ReceivedRequest;

const std::string long_lived = "0123abcd." + std::string(64, 'e');

TEST(HomeAssistant, UrlReading) {
  struct Case {
    std::string url;
    std::string expected;  // a part of the description, or the error
    bool dropped = false;
  };
  const Case cases[] = {
      {"hassio://host/" + long_lived,
       "HomeAssistant { base: \"http://host:8123\", prefix: \"\", token: \"***\", nid: None, batch: false, user: None, "
       "password: None, targets: None }"},
      {"hassios://host/" + long_lived, "base: \"https://host\""},
      {"hassio://host/" + long_lived + "/notify.mobile_app_phone",
       "targets: Some([Target { domain: \"notify\", service: \"mobile_app_phone\", devices: [] }])"},
      {"hassio://host/a.b/" + long_lived + "/c.d/e.f",
       "targets: Some([Target { domain: \"e\", service: \"f\", devices: "
       "[] }, Target { domain: \"c\", service: \"d\", devices: [] }, "
       "Target { domain: \"a\", service: \"b\", devices: [] }])"},
      {"hassio://host/" + long_lived + "/light.kitchen:lamp_two,lamp_one,lamp_one?batch=yes",
       "batch: true, user: None, password: None, targets: Some([Target { domain: \"light\", service: \"kitchen\", "
       "devices: [\"lamp_one\", \"lamp_two\"] }])"},
      {"hassio://host/notify.x/abc", "targets: None"},
      {"hassio://host/x.y?token=abc", "targets: Some([Target { domain: \"x\", service: \"y\", devices: [] }])"},
      {"hassio://host/" + long_lived + "/bad!entry", "targets: Some([])", true},
      {"hassio://host/" + long_lived + "?nid=Backup-1&prefix=/ha/",
       "prefix: \"/ha\", token: \"***\", nid: "
       "Some(\"Backup-1\")"},
      {"hassio://host/" + long_lived + "?prefix=@evil.example:99", "prefix: \"/%40evil.example%3A99\""},
      {"hassio://host/" + long_lived + "?nid=a.b",
       "HomeAssistant: an invalid Home Assistant Notification Identifier "
       "was specified"},
      {"hassio://host/" + long_lived + "?nid=", "nid: None"},
      {"hassio://host", "HomeAssistant: an invalid Home Assistant Long-Lived Access Token was specified"},
      {"hassio://u:p@host/" + long_lived, "user: Some(\"u\"), password: Some(\"***\")"},
  };
  for (const Case& c : cases) {
    const testing::Parsed parsed = testing::parse_and_describe(parse_homeassistant_url, c.url);
    EXPECT_NE(parsed.text.find(c.expected), std::string::npos) << c.url << "\n" << parsed.text;
    EXPECT_EQ(parsed.warned("Home Assistant: dropped invalid [domain.]service[:target] entry"), c.dropped) << c.url;
  }
}

TEST(HomeAssistant, BatchesDevicesAndResendsOnlyTheFailedChunk) {
  int posts = 0;
  testing::ServiceStandIn home([&posts](testing::ServerConnection& connection) {
    while (connection.read_request()) connection.write(http_response(++posts == 2 ? 500 : 200));
  });
  std::string devices;
  for (int i = 10; i < 35; ++i) devices += (devices.empty() ? "" : ",") + std::string("d") + std::to_string(i);
  const std::string url =
      "hassios://localhost:{port}/" + long_lived + "/light.k:" + devices + "?batch=yes&retry=1&wait=0";
  EXPECT_EQ(home.send(url, {.title = "T", .body = "B"}).summary(), "ok");
  const auto requests = home.server.requests();
  ASSERT_EQ(requests.size(), 4U);
  std::vector<std::size_t> sizes;
  for (const ReceivedRequest& request : requests) {
    EXPECT_EQ(request.target, "/api/services/light/k");
    EXPECT_EQ(request.header("authorization"), "Bearer " + long_lived);
    sizes.push_back(nlohmann::json::parse(request.body)["targets"].size());
  }
  // The calls run in turn: the failed second stops the first attempt, the retry skips the first.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 10, 5}));
  EXPECT_EQ(requests[2].body, requests[1].body);
  EXPECT_TRUE(requests[0].body.starts_with(R"({"message":"B","targets":["d10",)")) << requests[0].body;
}

TEST(HomeAssistant, PersistentNotificationsAndCredentials) {
  testing::ServiceStandIn home(testing::answer_all(http_response(200)));
  const auto send = [&](const std::string& url) { return home.accepted(url, {.title = "T", .body = "B"}); };
  const ReceivedRequest first = send("hassios://localhost:{port}/" + long_lived + "?prefix=ha/");
  EXPECT_EQ(first.target, "/ha/api/services/persistent_notification/create");
  const auto document = nlohmann::json::parse(first.body);
  EXPECT_EQ(document["notification_id"].get<std::string>().size(), 36U);
  EXPECT_NE(send("hassios://localhost:{port}/" + long_lived).body, first.body) << "a fresh identifier each time";

  const ReceivedRequest named = send("hassios://me:pw@localhost:{port}/" + long_lived + "?nid=backup");
  EXPECT_EQ(named.body, R"({"message":"B","notification_id":"backup","title":"T"})");
  EXPECT_EQ(named.header("authorization"), "Basic bWU6cHc=");

  const auto none = testing::deliver_with(std::make_shared<SystemMachine>(Agent{}),
                                          "hassio://host/" + long_lived + "/bad!entry", {.title = "T", .body = "B"});
  EXPECT_EQ(none.summary(),
            "hassio:// (HomeAssistant): service error: no valid Home Assistant service targets to notify");
}

}  // namespace
}  // namespace corvanta
