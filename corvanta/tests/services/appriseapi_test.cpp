#include "services/appriseapi.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/delivery.hpp"
#include "support/loopback.hpp"

namespace corvanta {
namespace {

using testing::http_response;
using testing::ReceivedRequest;

// Each case pairs a URL with text expected in the description or error. apprises means https. The
// last path segment is the token, dropped from the base path and placed after /notify/ only when
// v=1. An empty token= or to= falls back to the path. Tags are split on commas, spaces and
// semicolons, deduplicated and sorted, and the last tags= wins even when empty. A +Header
// parameter becomes a masked header.
TEST(AppriseApi, UrlReading) {
  const testing::UrlCase cases[] = {
      {"apprises://host/abc",
       "AppriseApi { url: \"https://host/notify\", token: \"***\", json: false, v1: false, "
       "tags: [], headers: [], user: None, password: None, format_override: None, uid: \""},
      {"apprises://host/abc?v=1", "url: \"https://host/notify/***\", token: \"***\", json: false, v1: true"},
      {"apprise://host:8000/sub/dir/abc", "url: \"http://host:8000/sub/dir/notify\""},
      {"apprise://host/sub?token=&to=abc", "url: \"http://host/sub/notify\""},
      {"apprise://host/a%20b/tok", "url: \"http://host/a%20b/notify\""},
      {"apprise://host/abc?method=JSON&version=2&tags=b,%20a%3Ba", "json: true, v1: false, tags: [\"a\", \"b\"]"},
      {"apprise://host/abc?tags=&tags=b", "tags: [\"b\"]"},
      {"apprise://host/abc?tags=b&tags=", "tags: []"},
      {"apprise://u:p@host/abc?+X-Token=secret&format=html",
       "headers: [X-Token: ***], user: Some(\"u\"), password: Some(\"***\"), format_override: Some(Html)"},
      {"apprise://host:x/abc", "Apprise API: an invalid hostname or port was specified"},
      {"apprise://host/", "Apprise API: the Apprise API token specified is invalid"},
      {"apprise://host/a.b", "Apprise API: the Apprise API token specified is invalid"},
      {"apprise://host/abc?method=xml", "Apprise API: the method specified is invalid"},
      {"apprise://host/abc?version=3", "Apprise API: the Apprise API version specified is invalid"},
  };
  testing::expect_descriptions(parse_appriseapi_url, cases);
  // A token of 129 characters is over the length limit.
  EXPECT_TRUE(
      testing::describes(parse_appriseapi_url, "apprise://h/" + std::string(129, 'a'), "token specified is invalid"));
}

// A path ending in notify/<token> maps to an apprise(s) URL with the token after the base path.
// version=1 is added unless a v parameter is already present, and other query parameters are kept.
// A 33-character token or a path without notify gives no URL.
TEST(AppriseApi, NativeAddresses) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"https://host/notify/abc?tags=x", "apprises://host/abc/?tags=x&version=1"},
      {"http://host/notify/abc", "apprise://host/abc/?version=1"},
      {"http://host:8000/base/notify/abc/?v=2", "apprise://host:8000/base/abc/?v=2"},
      {"http://host/notify/" + std::string(33, 'a'), std::nullopt},
      {"http://host/other/abc", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(appriseapi_native_url(c.text), c.expected) << c.text;
}

// Checks form posts: the token travels in x-apprise-config-id, and the user with no password
// becomes Basic auth. Tags are sent sorted as repeated tag fields, the +User-Agent header replaces
// the default one, and a 36-character x-apprise-id is generated.
TEST(AppriseApi, FormJsonAndMultipartPosts) {
  testing::ServiceStandIn api(testing::answer_all(http_response(200)));
  const NotifyMessage message{.title = "T", .body = "a & b", .notify_type = NotifyType::Failure};
  const ReceivedRequest form =
      api.accepted("apprises://me@localhost:{port}/sub/abc?tags=b,a&+User-Agent=mine", message);
  EXPECT_EQ(form.method, "POST");
  EXPECT_EQ(form.target, "/sub/notify");
  EXPECT_EQ(form.body, "title=T&body=a+%26+b&type=failure&tag=a&tag=b");
  EXPECT_EQ(form.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(form.header("user-agent"), "mine");
  EXPECT_EQ(form.header("authorization"), "Basic bWU6");
  EXPECT_EQ(form.header("x-apprise-config-id"), "abc");
  EXPECT_EQ(form.header("accept"), "application/json");
  EXPECT_EQ(form.header("x-apprise-recursion-count"), "1");
  const auto uid = form.header("x-apprise-id");
  ASSERT_TRUE(uid);
  EXPECT_EQ(uid->size(), 36U);

  // The attachment has no name, so a file001.dat name is generated for it. The JSON expectations
  // report this message's format as html and its type as info.
  NotifyMessage with_file{.title = "T", .body = "<b>B</b>", .body_format = 1};
  with_file.attachments = {{.name = "", .bytes = std::make_shared<const std::string>("xy"), .mime_type = "text/plain"}};
  // With v=1 the token moves into the path and the config-id header is dropped; attachments are
  // inlined as base64.
  const ReceivedRequest json = api.accepted("apprises://localhost:{port}/abc?method=json&v=1&tags=t", with_file);
  EXPECT_EQ(json.target, "/notify/abc");
  EXPECT_EQ(json.header("x-apprise-config-id"), std::nullopt);
  EXPECT_EQ(json.header("content-type"), "application/json");
  EXPECT_EQ(json.body, R"({"attachments":[{"base64":"eHk=","filename":"file001.dat","mimetype":"text/plain"}],)"
                       R"("body":"<b>B</b>","format":"html","tag":["t"],"title":"T","type":"info"})");

  // Without method=json an attachment turns the post into multipart. parts[3] carries the format
  // override, markdown, in place of the message's own format, and parts[4] carries the file under
  // the field name file01.
  const ReceivedRequest multipart = api.accepted("apprises://localhost:{port}/abc?format=markdown", with_file);
  const auto parts = testing::multipart_parts(multipart.body);
  ASSERT_EQ(parts.size(), 5U);
  EXPECT_EQ(parts[3].first, "Content-Disposition: form-data; name=\"format\"");
  EXPECT_EQ(parts[3].second, "markdown");
  EXPECT_EQ(parts[4].first,
            "Content-Disposition: form-data; name=\"file01\"; filename=\"file001.dat\"\r\n"
            "Content-Type: text/plain");

  // With neither a message format nor an override, no format field is sent.
  const ReceivedRequest unstated = api.accepted("apprises://localhost:{port}/abc", {.title = "T", .body = "B"});
  EXPECT_EQ(unstated.body, "title=T&body=B&type=info");
}

}  // namespace
}  // namespace corvanta
