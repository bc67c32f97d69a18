#include "services/ntfy.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/delivery.hpp"
#include "support/loopback.hpp"
#include <corvanta/system_machine.hpp>

namespace corvanta {
namespace {

using testing::http_response;
using testing::ReceivedRequest;

TEST(Ntfy, UrlReading) {
  // Each case pairs a URL with text expected in its description. With no path, the host is the
  // topic and cloud mode is chosen. With a path, the host is the server and each segment is a
  // topic; topics are sorted and deduplicated, and overlong or malformed names are dropped, so
  // '/b/a/b/.../ok!/Up' leaves only Up, a and b. The mode, to and click values are percent-decoded
  // twice, so %2520 reads as a space, while priority is decoded once, so %2520high falls back to
  // default. An empty xtags gives way to tags.
  const testing::UrlCase cases[] = {
      {"ntfy://mytopic",
       "Ntfy { mode: Cloud, auth: Basic, base: \"http://mytopic\", user: None, password: None, token: None, topics: "
       "[\"mytopic\"], attach: None, filename: None, click: None, delay: None, email: None, priority: \"default\", "
       "tags: [], actions: None, include_image: true, avatar_url: None }"},
      {"ntfys://h/a/b",
       "mode: Private, auth: Basic, base: \"https://h\", user: None, password: None, token: None, "
       "topics: [\"a\", \"b\"]"},
      {"ntfy://h:8080/a", "base: \"http://h:8080\""},
      {"ntfy://ntfy.sh/alerts", "mode: Private, auth: Basic, base: \"http://ntfy.sh\""},
      {"ntfy://h/a?mode=%20CLOUD%20",
       "mode: Cloud, auth: Basic, base: \"http://h\", user: None, password: None, "
       "token: None, topics: [\"a\", \"h\"]"},
      {"ntfy://h/a?mode=%2520cloud",
       "mode: Cloud, auth: Basic, base: \"http://h\", user: None, password: None, "
       "token: None, topics: [\"a\"]"},
      {"ntfy://h/a?mode=public", "ntfy: an invalid ntfy mode was specified"},
      {"ntfy://bad%20host/a?mode=private&auth=bearer", "ntfy: an invalid ntfy hostname was specified"},
      {"ntfy://h/a?auth=bearer", "ntfy: an invalid ntfy authentication type was specified"},
      {"ntfy://h/b/a/b/"
       "x2345678901234567890123456789012345678901234567890123456789012345/ok!/Up",
       "topics: [\"Up\", \"a\", \"b\"]"},
      {"ntfy://h/?to=x,y%253Bz", "topics: [\"x\", \"y\", \"z\"]"},
      {"ntfy://h/a?priority=5", "priority: \"max\""},
      {"ntfy://h/a?priority=urgent", "priority: \"default\""},
      {"ntfy://h/a?priority=%20high", "priority: \"high\""},
      {"ntfy://h/a?priority=%2520high", "priority: \"default\""},
      {"ntfy://h/a?priority=moderate", "priority: \"low\""},
      {"ntfy://tk_abc@h/a",
       "auth: Token, base: \"http://h\", user: Some(\"***\"), password: None, token: "
       "Some(\"***\")"},
      {"ntfy://u:p@h/a", "auth: Basic, base: \"http://h\", user: Some(\"u\"), password: Some(\"***\"), token: None"},
      {"ntfy://u:p@h/a?auth=token",
       "auth: Token, base: \"http://h\", user: Some(\"***\"), password: "
       "Some(\"***\"), token: Some(\"***\")"},
      {"ntfy://h/a?token=", "auth: Basic, base: \"http://h\", user: None, password: None, token: None"},
      {"ntfy://h/a?attach=https://x.org/files/report.pdf",
       "attach: Some(\"https://x.org/files/report.pdf\"), "
       "filename: Some(\"report.pdf\")"},
      {"ntfy://h/a?attach=https://x.org/files/", "filename: None"},
      {"ntfy://h/a?filename=a/b.txt", "filename: Some(\"b.txt\")"},
      {"ntfy://h/a?click=https://x.org/%2525", "click: Some(\"https://x.org/%\")"},
      {"ntfy://h/a?image=maybe", "include_image: true"},
      {"ntfy://h/a?image=no", "include_image: false"},
      {"ntfy://h/a?xtags=a&tags=b", "tags: [\"a\"]"},
      {"ntfy://h/a?xtags=&tags=b,c", "tags: [\"b\", \"c\"]"},
  };
  testing::expect_descriptions(parse_ntfy_url, cases);
}

using Server = testing::ServiceStandIn;

TEST(Ntfy, PublishesJsonPerTopicAndRetriesOnlyTheFailedTopic) {
  // Counts the alpha requests so that only the first one is answered with a 500.
  int first_topic = 0;
  Server api([&first_topic](testing::ServerConnection& connection) {
    while (const auto request = connection.read_request()) {
      const bool failing = request->body.find("\"topic\":\"alpha\"") != std::string::npos && first_topic++ == 0;
      connection.write(http_response(failing ? 500 : 200));
    }
  });
  const auto delivery = api.send(
      "ntfys://bob:pw@localhost:{port}/alpha/beta?priority=high&tags=b,a&click=https://x.org/a b%C3%A9"
      "&delay=10m&email=me@x.org&actions=view&retry=1&wait=0",
      {.title = "T", .body = "line \"one\"\n", .notify_type = NotifyType::Warning});
  ASSERT_EQ(delivery.summary(), "ok");
  const auto requests = api.server.requests();
  ASSERT_EQ(requests.size(), 3U);
  const ReceivedRequest& alpha = requests[0];
  EXPECT_EQ(alpha.method, "POST");
  EXPECT_EQ(alpha.target, "/");
  // JSON keys come out sorted, the body's trailing newline is trimmed and its quotes are escaped.
  EXPECT_EQ(alpha.body, R"({"message":"line \"one\"","title":"T","topic":"alpha"})");
  EXPECT_EQ(alpha.header("content-type"), "application/json");
  // Basic credentials are built from the URL's user bob and password pw.
  EXPECT_EQ(alpha.header("authorization"), "Basic Ym9iOnB3");
  EXPECT_EQ(alpha.header("x-priority"), "high");
  // Tags given as b,a are sent sorted.
  EXPECT_EQ(alpha.header("x-tags"), "a,b");
  // The space in the click URL is percent-encoded, while the %C3%A9 escape already in it is kept
  // as written.
  EXPECT_EQ(alpha.header("x-click"), "https://x.org/a%20b%C3%A9");
  EXPECT_EQ(alpha.header("x-delay"), "10m");
  EXPECT_EQ(alpha.header("x-email"), "me@x.org");
  EXPECT_EQ(alpha.header("x-actions"), "view");
  // With no avatar_url and images left on, the icon header carries the default identity's image
  // URL.
  EXPECT_EQ(alpha.header("x-icon"), default_app_identity().image_url_mask);
  // The markdown header appears only when format=markdown is given, as the token test shows.
  EXPECT_EQ(alpha.header("x-markdown"), std::nullopt);
  EXPECT_NE(requests[1].body.find("\"topic\":\"beta\""), std::string::npos);
  // The retry resends exactly the body that failed.
  EXPECT_EQ(requests[2].body, alpha.body);
}

TEST(Ntfy, CloudModeSendsNoCredentials) {
  Server cloud(testing::answer_all(http_response(200)));
  cloud.take_host(ntfy_public_host);
  const ReceivedRequest request = cloud.accepted(
      "ntfy://u:p@mytopic?mode=cloud&token=tk_x&image=no&avatar_url=https://a", {.title = "", .body = "B"});
  // Cloud mode drops the user, password and token, and an empty title is left out of the body.
  EXPECT_EQ(request.body, R"({"message":"B","topic":"mytopic"})");
  EXPECT_EQ(request.header("authorization"), std::nullopt);
  EXPECT_EQ(request.header("x-icon"), std::nullopt);
  // Default priority sends no priority header, unlike priority=high above.
  EXPECT_EQ(request.header("x-priority"), std::nullopt);
}

TEST(Ntfy, TokenAuthorisationAndAvatar) {
  Server api(testing::answer_all(http_response(200)));
  const ReceivedRequest request = api.accepted(
      "ntfys://tk_secret@localhost:{port}/t?avatar_url=https://a/i.png&format=markdown&attach=https://f/x.pdf",
      {.title = "", .body = "**b**"});
  // A user name starting with tk_ is read as a bearer token rather than a Basic user.
  EXPECT_EQ(request.header("authorization"), "Bearer tk_secret");
  EXPECT_EQ(request.header("x-icon"), "https://a/i.png");
  EXPECT_EQ(request.header("x-markdown"), "yes");
  // The attachment URL and the filename taken from its last path segment are added to the JSON
  // body.
  EXPECT_EQ(request.body, R"({"attach":"https://f/x.pdf","filename":"x.pdf","message":"**b**","topic":"t"})");

  // auth=token with no credentials fails each topic separately, so the summary lists one error for
  // a and one for b.
  const auto missing = testing::deliver_with(std::make_shared<SystemMachine>(Agent{}), "ntfy://h/a/b?auth=token",
                                             {.title = "", .body = "b"});
  EXPECT_EQ(missing.summary(),
            "ntfy:// (ntfy) a: ntfy: no ntfy token was specified; ntfy:// (ntfy) b: ntfy: no ntfy "
            "token was specified");
}

TEST(Ntfy, LongBodiesAndAttachmentsGoToTheTopicsPath) {
  Server api(testing::answer_all(http_response(200)));
  // 1000 characters that each need a six-byte escape: 6000 bytes of JSON text... times 2.
  const std::string body(1500, '\x01');
  const ReceivedRequest upload = api.accepted("ntfys://localhost:{port}/t", {.title = "T", .body = body});
  // The upload goes to the topic's own path under a generated 36-character name ending in .txt;
  // its body is the title, a newline, then the raw body, with no content type.
  EXPECT_TRUE(upload.target.starts_with("/t?filename=")) << upload.target;
  EXPECT_TRUE(upload.target.ends_with(".txt")) << upload.target;
  EXPECT_EQ(upload.target.size(), std::string("/t?filename=").size() + 36 + 4);
  EXPECT_EQ(upload.body, "T\n" + body);
  EXPECT_EQ(upload.header("content-type"), std::nullopt);

  NotifyMessage message{.title = "T", .body = "B"};
  message.attachments = {{.name = "a b.log", .bytes = std::make_shared<const std::string>("one")},
                         {.name = "", .bytes = std::make_shared<const std::string>("two")}};
  ASSERT_EQ(api.send("ntfys://localhost:{port}/t", message).summary(), "ok");
  // requests() still holds the long-body upload at index 0, so the two attachments land at 1 and
  // 2.
  const auto requests = api.server.requests();
  ASSERT_EQ(requests.size(), 3U);
  // The first file carries the title and message in its query, with the space in its name encoded
  // as +.
  EXPECT_EQ(requests[1].target, "/t?filename=a+b.log&title=T&message=B");
  EXPECT_EQ(requests[1].body, "one");
  // A nameless file gets a numbered name from its position and carries no text.
  EXPECT_EQ(requests[2].target, "/t?filename=file002.dat");
  EXPECT_EQ(requests[2].body, "two");

  Server failing(testing::answer_all(http_response(500)));
  // With retry=0, the first file's failure ends the delivery before the second file is sent.
  EXPECT_FALSE(failing.send("ntfys://localhost:{port}/t?retry=0", message).summary() == "ok");
  EXPECT_EQ(failing.server.requests().size(), 1U) << "a failed file stops the others";
}

TEST(Ntfy, JudgesAnswers) {
  struct Case {
    std::string response;
    const char* summary;
  };
  // A 201 is still reported as a failure. A JSON error body supplies the text and the code, and a
  // string code is kept as written. A 429 uses a fixed text, and other bodies have their runs of
  // whitespace collapsed.
  const Case cases[] = {
      {http_response(201), "ntfys:// (ntfy) t: HTTP 201 "},
      {http_response(403, R"({"code":40301,"error":"forbidden"})"),
       "ntfys:// (ntfy) t: HTTP 403: forbidden (ntfy error 40301)"},
      {http_response(403, R"({"code":"+403","error":"nope"})"), "ntfys:// (ntfy) t: HTTP 403: nope (ntfy error +403)"},
      {http_response(429, "", "Retry-After: 30\r\n"), "ntfys:// (ntfy) t: HTTP 429 Too many requests."},
      {http_response(500, "<html> broken  </html>"), "ntfys:// (ntfy) t: HTTP 500: <html> broken </html>"},
  };
  for (const Case& c : cases) {
    Server api(testing::answer_all(c.response));
    const auto delivery = api.send("ntfys://localhost:{port}/t?retry=0", {.title = "", .body = "b"});
    EXPECT_EQ(delivery.summary(), c.summary);
    const Error& error = *delivery.outcomes.at(0).records.at(0).error;
    // Only the response with Retry-After must produce a RateLimited error carrying that delay.
    if (c.response.find("Retry-After") != std::string::npos) {
      ASSERT_NE(error.as<Error::RateLimited>(), nullptr);
      EXPECT_EQ(error.as<Error::RateLimited>()->retry_after, Duration::from_seconds(30));
    }
  }
}

}  // namespace
}  // namespace corvanta
