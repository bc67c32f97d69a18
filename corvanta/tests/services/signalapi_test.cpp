/*
 * Tests for the Signal API service: the phone-number scanner, how a URL is read into the settings
 * shown by its description, and what a loopback gateway receives on a send. A URL is read by
 * `testing::parse_and_describe`, which also records warnings. Sends go through a `Gateway`, whose
 * server keeps every request it gets so the test can check the path, the headers and the exact
 * JSON body.
 */
#include "services/signalapi.hpp"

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

// Each item keeps its written form, spaces and brackets included. Group ids and `@` names are
// found as they are, and empty text gives no items.
TEST(SignalApi, FindsPhoneNumbersInText) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"+1 (555) 123-4567, +44 20 7946 0958", {"+1 (555) 123-4567", "+44 20 7946 0958"}},
      {"15551234567\n", {"15551234567"}},
      {"group.abc=, @x", {"group.abc=", "@x"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_phone_numbers(c.text), c.items) << c.text;
}

// Each case's text only has to appear somewhere in the description or the error. `dropped` says
// whether the invalid-target warning must be logged.
TEST(SignalApi, UrlReading) {
  struct Case {
    const char* url;
    const char* expected;  // a part of the description, or the error
    bool dropped = false;
  };
  // In the second case, `x` is dropped and `%40abc` becomes `group.abc`. The password is masked,
  // and `signals` with a port gives an https URL. Sources of 9 and 15 digits are refused while 11
  // digits pass, and a URL with no source is refused too.
  const Case cases[] = {
      {"signal://host/+1%20(555)%20123-4567/group.abc=",
       "SignalApi { url: \"http://host/v2/send\", user: None, password: None, source: \"+15551234567\", targets: "
       "[\"group.abc=\"], batch: false, status: false }"},
      {"signals://u:p@host:8080/x/%40abc/group.DEF/15559876543?from=15551234567&batch=yes&status=yes",
       "SignalApi { url: \"https://host:8080/v2/send\", user: Some(\"u\"), password: Some(\"***\"), source: "
       "\"+15551234567\", targets: [\"group.abc\", \"group.DEF\", \"+15559876543\"], batch: true, status: true }",
       true},
      {"signal://host/15551234567?to=15559876543,%2B44%2020%207946%200958",
       "targets: [\"+15559876543\", \"+442079460958\"]"},
      {"signal://host/15551234567?to=", "targets: []"},
      {"signal://host/555123456", "Signal API: an invalid Signal API source phone number was provided"},
      {"signal://host/155512345678901", "Signal API: an invalid Signal API source phone number was provided"},
      {"signal://host", "Signal API: an invalid Signal API source phone number was provided"},
  };
  // `parsed.text` holds the description on success or the error text on failure, so one substring
  // check covers both kinds of case.
  for (const Case& c : cases) {
    const testing::Parsed parsed = testing::parse_and_describe(parse_signalapi_url, c.url);
    EXPECT_NE(parsed.text.find(c.expected), std::string::npos) << c.url << "\n" << parsed.text;
    EXPECT_EQ(parsed.warned("Signal API: dropped an invalid phone/group"), c.dropped) << c.url;
  }
}

// Loopback service that gives the same answer to every request, HTTP 201 unless told otherwise.
struct Gateway : testing::ServiceStandIn {
  explicit Gateway(std::string response = http_response(201))
      : ServiceStandIn(testing::answer_all(std::move(response))) {}
};

// Without `batch`, three targets give three requests, each with a single recipient. Title and body
// are joined by CRLF, and the text mode is `normal`.
TEST(SignalApi, OneRequestPerRecipientOrBatch) {
  Gateway gateway;
  const std::string targets = "15550000001/15550000002/group.g1";
  ASSERT_EQ(gateway.send("signals://localhost:{port}/15551234567/" + targets, {.title = "T", .body = "B"}).summary(),
            "ok");
  auto requests = gateway.server.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].target, "/v2/send");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"message":"T\r\nB","number":"+15551234567","recipients":["+15550000001"],"text_mode":"normal"})");
  EXPECT_NE(requests[2].body.find(R"("recipients":["group.g1"])"), std::string::npos);

  // The Warning type adds the `[~]` prefix, and Markdown characters are backslash-escaped. With
  // `batch=yes`, a single request carries all three recipients, the attachment bytes go
  // base64-encoded, and the text mode is `styled`.
  NotifyMessage message{.title = "", .body = "*x* `y`", .notify_type = NotifyType::Warning, .body_format = 2};
  message.attachments = {{.name = "a", .bytes = std::make_shared<const std::string>("hi")}};
  ASSERT_EQ(gateway
                .send("signals://me@localhost:{port}/15551234567/" + targets + "?batch=yes&status=yes&format=markdown",
                      message)
                .summary(),
            "ok");
  requests = gateway.server.requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[3].body,
            R"({"base64_attachments":["aGk="],"message":"[~] \\*x\\* \\`y\\`","number":"+15551234567",)"
            R"("recipients":["+15550000001","+15550000002","group.g1"],"text_mode":"styled"})");
  // The URL's user with no password is sent as Basic authorization.
  EXPECT_EQ(requests[3].header("authorization"), "Basic bWU6");

  // The gateway answers 201 by default, and here a 204 is reported as a failure of that recipient.
  Gateway refusing(http_response(204));
  EXPECT_EQ(refusing.send("signals://localhost:{port}/15551234567/15550000001", {.title = "", .body = "B"}).summary(),
            "signals:// (Signal API) +15550000001: HTTP 204 ");
  // With the source as the only path segment, the send fails before any request is made.
  EXPECT_EQ(testing::deliver_with(std::make_shared<SystemMachine>(Agent{}), "signal://h/15551234567", {.body = "B"})
                .summary(),
            "signal:// (Signal API): service error: there were no Signal API targets to notify");
}

// Sources of 25 recipients, 15550000010 to 15550000034, with `batch=yes` must go out as requests
// of 10, 10 and 5 recipients.
TEST(SignalApi, TwentyFiveRecipientsInBatchesOfTen) {
  Gateway gateway;
  std::string targets;
  for (int i = 10; i < 35; ++i) targets += "/155500000" + std::to_string(i);
  ASSERT_EQ(gateway.send("signals://localhost:{port}/15551234567" + targets + "?batch=yes", {.body = "B"}).summary(),
            "ok");
  std::vector<std::size_t> sizes;
  for (const ReceivedRequest& request : gateway.server.requests()) {
    sizes.push_back(nlohmann::json::parse(request.body)["recipients"].size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 5}));
}

}  // namespace
}  // namespace corvanta
