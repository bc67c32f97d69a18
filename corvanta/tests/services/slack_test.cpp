/*
 * Tests for the Slack service: URL reading in webhook, gov, workflow, trigger and bot modes, and
 * the mapping of native hook URLs. They also cover markup escaping and link restoration, exact
 * payload bodies, templates, and how each mode judges answers. Most tests run a `ChatDelivery` on
 * a `FakeMachine`, whose responder answers each `HttpRequest` and whose `requests` list records
 * them in order. `web_api` plays the Slack Web API for bot-mode tests, so the order of posts,
 * lookups, uploads and shares can be compared as text lines. The last group sends to a real
 * `ServicePeer` on loopback to check headers, token scope and secret hiding.
 */
#include "services/slack.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "support/chat_delivery.hpp"
#include "support/fake_machine.hpp"
#include "support/chat_peer.hpp"
#include "support/chat_run.hpp"
#include <corvanta/plan.hpp>
#include "services/json_value.hpp"

namespace corvanta {
namespace {

using nlohmann::json;
using testing::ChatDelivery;
using testing::fake_answer;
using testing::FakeMachine;
using testing::http_response;
using testing::ReceivedRequest;
using testing::shared_text;

// Default message. The Success type gives the green colour and the success icon seen in the
// expected bodies.
const NotifyMessage plain_message{.title = "Backup", .body = "done", .notify_type = NotifyType::Success};

// Renders a request as "METHOD url", the form the request lists below compare against.
std::string method_and_url(const HttpRequest& request) {
  return std::string(method_name(request.method)) + " " + request.url;
}

// Each case either names the end of the expected error or gives the URL of the first request.
// `described` is a substring the description must contain. Token case matters: lower-case tokens
// pass, a dash in a token is refused, and `mode` values must match exactly, as `Hook` and `hooks`
// are refused.
TEST(SlackUrl, ModesTokensAndTargets) {
  struct Case {
    const char* url;
    const char* expected;  // the error's end, or the first request's URL
    const char* described = "";
  };
  const Case cases[] = {
      {"slack://T1/B2/c3", "https://hooks.slack.com/services/T1/B2/c3", "mode: Webhook"},
      {"slack://t1/b2/c3", "https://hooks.slack.com/services/t1/b2/c3", "channels: [None]"},
      {"slack://T-1/B2/c3", "Slack: an invalid Slack (first) Token was specified"},
      {"slack://T1/B-2/c3", "Slack: an invalid Slack (second) Token was specified"},
      {"slack://T1/B2", "Slack: an invalid Slack (third) Token was specified"},
      {"slack://T1/B2/c3?mode=gov-hook", "https://hooks.slack-gov.com/services/T1/B2/c3", "mode: WebhookGov"},
      {"slack://T1/B2/c3?mode=g", "https://hooks.slack-gov.com/services/T1/B2/c3"},
      {"slack://T1/B2/C3/chan2/chan1/chan1", "https://hooks.slack.com/services/T1/B2/C3",
       R"(channels: ["chan1", "chan2"])"},
      {"slack://T1/B2/C3?to=%23alerts,%23ops", "https://hooks.slack.com/services/T1/B2/C3",
       R"(channels: ["alerts", "ops"])"},
      {"slack://xoxb-1234-abcd", "https://slack.com/api/chat.postMessage", R"(channels: ["#general"])"},
      {"slack://xoxb-1234-abcd?mode=hook", "Slack: an invalid Slack (first) Token was specified"},
      {"slack://xoxb-1234-abcd?token=T1/B2/C3", "https://hooks.slack.com/services/T1/B2/C3", "access_token: None"},
      {"slack://T1/B2/C3?token=xoxp-9-z", "https://slack.com/api/chat.postMessage", "access_token: Some(***)"},
      {"slack://xoxq-1?mode=bot", "Slack: an invalid Slack OAuth Access Token was specified"},
      {"slack://T1/A2/B3/C4?mode=workflow", "https://hooks.slack.com/workflows/T1/A2/B3/C4", "mode: Workflow"},
      {"slack://T1/A2/B3/C4?mode=trigger", "Slack: a Slack Trigger URL requires exactly 3 path segments"},
      {"slack://T1/A2/B3?mode=t", "https://hooks.slack.com/triggers/T1/A2/B3"},
      {"slack://T1/B2/C3?mode=Hook", "Slack: the Slack mode specified is invalid"},
      {"slack://T1/B2/C3?mode=hooks", "Slack: the Slack mode specified is invalid"},
      {"slack://T1/B2/C3?image=maybe&blocks=maybe", "https://hooks.slack.com/services/T1/B2/C3",
       "include_image: false, include_footer: true, include_timestamp: true, use_blocks: false"},
      {"slack://T1/B2/C3?template=/t/a.json&blocks=no", "https://hooks.slack.com/services/T1/B2/C3",
       "use_blocks: true, template: Some(***)"},
      {"slack://T1/B2/C3?template=t/a.json", "Slack: the Slack template could not be loaded"},
      {"slack://T1/B2/C3?template=/t/../a.json", "Slack: the Slack template could not be loaded"},
      {"slack://T1/B2/C3?template=ftp://h/a.json", "Slack: the Slack template could not be loaded"},
      {"slack://Bot%20Name@T1/B2/C3", "https://hooks.slack.com/services/T1/B2/C3", R"(user: Some("Bot Name"))"},
      {"https://hooks.slack-gov.com/services/a/b/c", "https://hooks.slack-gov.com/services/a/b/c"},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeMachine>();
    fake->files["/t/a.json"] = R"({"blocks":[{"type":"section"}]})";
    ChatDelivery delivery(fake, c.url);
    const std::string expected = c.expected;
    // Expected texts that are not https URLs are refusals: reading the URL must fail with that
    // text and nothing is sent.
    if (!expected.starts_with("https://")) {
      EXPECT_TRUE(delivery.refused_with(expected)) << c.url;
      continue;
    }
    ASSERT_TRUE(delivery.read_cleanly()) << c.url;
    EXPECT_NE(delivery.describe().find(c.described), std::string::npos) << c.url << ": " << delivery.describe();
    (void)delivery.send(plain_message);
    const auto& machine = static_cast<const FakeMachine&>(*delivery.machine);
    ASSERT_FALSE(machine.requests.empty()) << c.url;
    EXPECT_EQ(machine.requests[0].url, expected) << c.url;
  }
}

TEST(SlackUrl, NativeAddresses) {
  struct Case {
    const char* text;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"https://hooks.slack.com/triggers/T1/A2/B3", "slack://T1/A2/B3/?mode=trigger"},
      {"https://hooks.slack.com/triggers/T1/A2/B3?x=1", "slack://T1/A2/B3/?x=1&mode=trigger"},
      {"HTTP://HOOKS.SLACK.COM/Workflows/T1/A2/B3/C4/", "slack://T1/A2/B3/C4/?mode=workflow"},
      {"https://hooks.slack-gov.com/services/a/b/c", "slack://a/b/c/?mode=gov-hook"},
      {"https://hooks.slack-gov.com/services/a/b/c/?x=1", "slack://a/b/c/?x=1&mode=gov-hook"},
      {"https://hooks.slack.com/services/T1/B2/C3?x=1\n", "slack://T1/B2/C3/?x=1"},
      {"https://hooks.slack.com/services/T1/B2", std::nullopt},
      {"https://hooks.slack.com/services/T1/B2/C-3", std::nullopt},
      {"https://example.com/services/a/b/c", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(slack_native_url(c.text), c.url) << c.text;
}

// `escape_slack_markup` escapes `&`, `<` and `>`. It gives nullopt when a CR, `*`, LF sequence
// occurs, though CRLF followed by `*` passes. `restore_slack_links` turns escaped `<!…>`, `<@…>`,
// `<url|label>` and `mailto` links back into markup, trimming spaces around the pipe and inside
// the brackets and matching `&LT;` in any case. A lone `&lt;` with no link form stays escaped.
TEST(SlackText, EscapingAndLinkRestoration) {
  EXPECT_EQ(escape_slack_markup("a & <b>"), "a &amp; &lt;b&gt;");
  EXPECT_EQ(escape_slack_markup("a\r*\nb"), std::nullopt);
  EXPECT_EQ(escape_slack_markup("a\r\n*b"), "a\r\n*b");
  struct Case {
    const char* escaped;
    const char* restored;
  };
  const Case cases[] = {
      {"&lt;!here&gt;", "<!here>"},
      {"&lt;!channel | All hands &gt; now", "<!channel|All hands> now"},
      {"&lt;@U123|bob&gt;", "<@U123|bob>"},
      {"&lt;@U123&gt; and <@U9>", "<@U123> and <@U9>"},
      {"&lt;https://x.io/?a=1&amp;b=2|site&gt;", "<https://x.io/?a=1&b=2|site>"},
      {"see &lt;mailto://me&gt;", "see <mailto://me>"},
      {"&LT;!here&GT; then &lt;!here&gt;", "<!here> then <!here>"},
      {"a &lt; b and c &gt; d", "a &lt; b and c &gt; d"},
  };
  for (const Case& c : cases) EXPECT_EQ(restore_slack_links(c.escaped), c.restored) << c.escaped;
}

// Sends one message through a run whose fake machine answers every request with 200 "ok", with an
// optional file placed at `files_path`. It returns the last request's body, or the failure text
// when nothing was sent.
std::string posted_body(std::string_view url, const NotifyMessage& message, std::string_view files_path = {},
                        std::string files_text = {}) {
  std::map<std::string, std::string> files;
  if (!files_path.empty()) files[std::string(files_path)] = std::move(files_text);
  const testing::ChatRun run(url, message, [](const HttpRequest&) { return fake_answer(200, "ok"); }, std::move(files));
  if (run.machine->requests.empty()) return testing::failure_text(run.outcomes);
  return *run.machine->requests.back().body;
}

// Bodies are compared byte for byte, so member order and escaping matter. In the attachment form,
// the title is fully escaped while the body keeps restored links and escapes only a stray `<`. As
// plain text nothing is restored, and `image=no` and `footer=no` drop the icon and the footer.
TEST(SlackPayload, FormsByteForByte) {
  const NotifyMessage links{.title = "Backup <done> & more",
                            .body = "3 files <!here> <@U123|bob> <https://x.io/?a=1&b=2|site> a < b",
                            .notify_type = NotifyType::Success};
  NotifyMessage as_text = links;
  as_text.body_format = static_cast<std::uint8_t>(BodyFormat::Text);
  NotifyMessage broken = links;
  broken.title = "a\r*\nb";
  const NotifyMessage untitled{.body = "b", .notify_type = NotifyType::Failure};
  struct Case {
    const char* label;
    const char* url;
    const NotifyMessage& message;
    const char* body;
  };
  // With `footer=no`, no `ts` is written even with `timestamp=yes`. The blocks form puts the title
  // in a `plain_text` header, places the icon and footer in a `context` block, and leaves the
  // body's `a < b` unescaped. The title with the refused sequence passes in the blocks form but
  // fails the attachment form. A user part becomes `username`.
  const Case cases[] = {
      {"attachment form, Markdown without a format of its own", "slack://T1/B2/C3", links,
       R"({"attachments":[{"color":"#3AA337","footer":"Quarrytide","footer_icon":"https://img.example/success-72x72.png",)"
       R"("text":"3 files <!here> <@U123|bob> <https://x.io/?a=1&b=2|site> a &lt; b",)"
       R"("title":"Backup &lt;done&gt; &amp; more","ts":1700000000.0}],)"
       R"("icon_url":"https://img.example/success-72x72.png","mrkdwn":true})"},
      {"attachment form, text rendered by the service, no image, no footer", "slack://T1/B2/C3?image=no&footer=no",
       as_text,
       R"({"attachments":[{"color":"#3AA337","text":"3 files &lt;!here&gt; &lt;@U123|bob&gt; )"
       R"(&lt;https://x.io/?a=1&amp;b=2|site&gt; a &lt; b","title":"Backup &lt;done&gt; &amp; more"}],"mrkdwn":false})"},
      {"the timestamp needs the footer", "slack://T1/B2/C3?footer=no&timestamp=yes", untitled,
       R"({"attachments":[{"color":"#A32037","text":"b","title":""}],)"
       R"("icon_url":"https://img.example/failure-72x72.png","mrkdwn":true})"},
      {"blocks form with header and footer", "slack://T1/B2/C3?blocks=yes", links,
       R"({"attachments":[{"blocks":[{"text":{"emoji":true,"text":"Backup &lt;done&gt; &amp; more","type":"plain_text"},)"
       R"("type":"header"},{"text":{"text":"3 files <!here> <@U123|bob> <https://x.io/?a=1&b=2|site> a < b",)"
       R"("type":"mrkdwn"},"type":"section"},{"elements":[{"alt_text":"success",)"
       R"("image_url":"https://img.example/success-72x72.png","type":"image"},{"text":"Quarrytide","type":"mrkdwn"}],)"
       R"("type":"context"}],"color":"#3AA337"}]})"},
      {"blocks form without title or footer", "slack://T1/B2/C3?blocks=yes&footer=no", untitled,
       R"({"attachments":[{"blocks":[{"text":{"text":"b","type":"mrkdwn"},"type":"section"}],"color":"#A32037"}]})"},
      {"blocks form takes any title", "slack://T1/B2/C3?blocks=yes&footer=no&image=no", broken,
       R"({"attachments":[{"blocks":[{"text":{"emoji":true,"text":"a\r*\nb","type":"plain_text"},"type":"header"},)"
       R"({"text":{"text":"3 files <!here> <@U123|bob> <https://x.io/?a=1&b=2|site> a < b","type":"mrkdwn"},)"
       R"("type":"section"}],"color":"#3AA337"}]})"},
      {"attachment form refuses the sequence in a title", "slack://T1/B2/C3", broken,
       "slack:// (Slack): invalid message: unsupported formatting sequence in message"},
      {"bot name", "slack://Robot@T1/B2/C3?footer=no&image=no", untitled,
       R"({"attachments":[{"color":"#A32037","text":"b","title":""}],"mrkdwn":true,"username":"Robot"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(posted_body(c.url, c.message), c.body) << c.label;
}

// Template tokens are filled with or without spaces inside the braces. `{{team}}` comes from the
// `:team` URL argument, while `{{ app_type }}` still gives the message type, not the URL's
// `:app_type=X`. Members outside `blocks` are kept, and quotes in the body are JSON-escaped.
TEST(SlackPayload, TemplatesFillTokensAndKeepExtraMembers) {
  const NotifyMessage quoted{.title = "T", .body = "say \"hi\"", .notify_type = NotifyType::Warning};
  const std::string url = "slack://T1/B2/C3?template=/t/slack.json&:app_type=X&:team=ops";
  EXPECT_EQ(posted_body(url, quoted, "/t/slack.json",
                        R"({"blocks":[{"type":"section","text":"{{app_body}} {{ app_type }} {{team}}"}],"extra":1})"),
            R"({"attachments":[{"blocks":[{"text":"say \"hi\" warning ops","type":"section"}],"extra":1}]})");
  // Empty blocks, a block with a non-string `type`, or a template path with no file each fail as a
  // template that could not be applied.
  EXPECT_EQ(posted_body(url, quoted, "/t/slack.json", R"({"blocks":[]})"),
            "slack:// (Slack): invalid message: the Slack template could not be applied");
  EXPECT_EQ(posted_body(url, quoted, "/t/slack.json", R"({"blocks":[{"type":1}]})"),
            "slack:// (Slack): invalid message: the Slack template could not be applied");
  EXPECT_EQ(posted_body(url, quoted, "/t/other.json", "{}"),
            "slack:// (Slack): invalid message: the Slack template could not be applied");
  // Workflow mode without a template posts only `text`, as title, colon and body. Trigger mode
  // with a template posts the filled template itself, not wrapped in `attachments`.
  EXPECT_EQ(posted_body("slack://T1/A2/B3/C4?mode=workflow", quoted), R"({"text":"T: say \"hi\""})");
  EXPECT_EQ(posted_body("slack://T1/A2/B3?mode=trigger&template=/t/w.json", quoted, "/t/w.json",
                        R"({"blocks":[{"type":"x"}],"v":"{{app_title}}"})"),
            R"({"blocks":[{"type":"x"}],"v":"T"})");
}

// Webhooks accept only a 200 answer whose body is exactly `ok`. Workflows accept any 200 body but
// not 201. Bot mode accepts a JSON `ok:true`, a plain `OK`, or `ok:false` with error `OK`. Any
// other JSON `ok:false`, a 500 even with `ok:true`, and a bare `0` are HTTP failures, while the
// JSON `true` is an unexpected response.
TEST(SlackResponse, EachModeJudgesItsAnswers) {
  struct Case {
    const char* url;
    std::uint16_t status;
    const char* body;
    const char* retry_after;
    const char* outcome;  // the summary's end
  };
  const Case cases[] = {
      {"slack://T1/B2/C3", 200, "ok", nullptr, "ok"},
      {"slack://T1/B2/C3", 200, "OK", nullptr, "(Slack): HTTP 200: OK"},
      {"slack://T1/B2/C3", 200, R"({"ok":true})", nullptr, R"((Slack): HTTP 200: {"ok":true})"},
      {"slack://T1/A2/B3/C4?mode=workflow", 200, "anything", nullptr, "ok"},
      {"slack://T1/A2/B3/C4?mode=workflow", 201, "", nullptr, "(Slack): HTTP 201 "},
      {"slack://xoxb-1-a", 200, R"({"ok":true,"channel":"C1"})", nullptr, "ok"},
      {"slack://xoxb-1-a", 200, R"({"ok":true})", nullptr, "ok"},
      {"slack://xoxb-1-a", 200, R"({"ok":false})", nullptr, R"(#general: HTTP 200: {"ok":false})"},
      {"slack://xoxb-1-a", 200, R"({"ok":false,"error":"OK"})", nullptr, "ok"},
      {"slack://xoxb-1-a", 200, "OK", nullptr, "ok"},
      {"slack://xoxb-1-a", 200, "true", nullptr, "#general: service error: unexpected Slack response"},
      {"slack://xoxb-1-a", 500, R"({"ok":true})", nullptr, "#general: HTTP 500: {\"ok\":true}"},
      {"slack://xoxb-1-a", 200, "0", nullptr, "#general: HTTP 200: 0"},
      {"slack://T1/B2/C3", 429, "slow down", "7", "(Slack): HTTP 429: slow down"},
      {"slack://T1/B2/C3", 429, "", nullptr, "(Slack): HTTP 429 Too many requests."},
  };
  for (const Case& c : cases) {
    auto machine = std::make_shared<FakeMachine>();
    // The responder captures the case by reference and adds `Retry-After` only when the case gives
    // one.
    machine->responder = [&](const HttpRequest&) {
      std::vector<Header> headers;
      if (c.retry_after != nullptr) headers.push_back({"Retry-After", c.retry_after});
      return fake_answer(c.status, c.body, headers);
    };
    ChatDelivery delivery(machine, c.url);
    const auto outcomes = delivery.send(plain_message);
    EXPECT_TRUE(testing::failure_text(outcomes).ends_with(c.outcome))
        << c.url << " " << c.body << ": " << testing::failure_text(outcomes);
    // A Retry-After of 7 must turn into a rate-limit wait of 7 seconds.
    if (c.retry_after != nullptr) {
      EXPECT_EQ(testing::rate_limit_wait(outcomes), Duration::from_seconds(7));
    }
  }
}

// A Slack Web API stand-in on the fake machine: posts answer with a channel, lookups with a user.
HttpResult web_api(const HttpRequest& request) {
  // Request URLs may carry a query, so they are matched by prefix.
  const std::string& url = request.url;
  if (url.starts_with("https://slack.com/api/chat.postMessage")) {
    const json posted = json::parse(*request.body);
    std::string channel = posted.at("channel");
    // A post to a user id `U…` answers with the matching `D…` channel, which later shares go to.
    if (channel.starts_with("U")) channel = "D" + channel.substr(1);
    return fake_answer(200, json{{"ok", true}, {"channel", channel}}.dump());
  }
  if (url.starts_with("https://slack.com/api/users.lookupByEmail")) {
    return fake_answer(200, R"({"ok":true,"user":{"id":"U42"}})");
  }
  if (url.starts_with("https://slack.com/api/files.getUploadURLExternal")) {
    // The upload of `b.txt` gets the second file id and upload URL, so the two uploads can be told
    // apart.
    const bool second = url.find("filename=b.txt") != std::string::npos;
    return fake_answer(200,
                       json{{"ok", true},
                            {"file_id", second ? "F2" : "F1"},
                            {"upload_url", second ? "https://files.slack.com/up/2" : "https://files.slack.com/up/1"}}
                           .dump());
  }
  // Uploads to the returned upload URLs succeed with a plain-text body.
  if (url.starts_with("https://files.slack.com/")) return fake_answer(200, "OK - 3");
  if (url.starts_with("https://slack.com/api/files.completeUploadExternal"))
    return fake_answer(200, R"({"ok":true,"files":[{}]})");
  // Any other URL gets a 404 with an empty body.
  return fake_answer(404, "");
}

// The first attachment has no name; the bot test expects it to be sent as `file001.dat`, with a
// length of 3 for `abc`.
NotifyMessage with_two_files() {
  NotifyMessage message = plain_message;
  message.attachments = {{.name = "", .bytes = shared_text("abc"), .mime_type = "text/plain"},
                         {.name = "b.txt", .bytes = shared_text("hello"), .mime_type = "text/plain"}};
  return message;
}

// Starting at `from`, appends the target channel to post and share lines. A share names it
// `channel_id`, so either member is read.
std::vector<std::string> request_lines(const FakeMachine& machine, std::size_t from = 0) {
  std::vector<std::string> lines;
  for (std::size_t i = from; i < machine.requests.size(); ++i) {
    const HttpRequest& request = machine.requests[i];
    std::string line = method_and_url(request);
    if (request.url.find("chat.postMessage") != std::string::npos ||
        request.url.find("completeUploadExternal") != std::string::npos) {
      const json body = json::parse(*request.body);
      line += " " + json_value_text(body.contains("channel") ? body["channel"] : body["channel_id"]);
    }
    lines.push_back(line);
  }
  return lines;
}

// The `retry=2` option lets the one failed share be tried again.
TEST(SlackDelivery, BotModeOrderAndRetryOfUnfinishedShares) {
  auto machine = std::make_shared<FakeMachine>();
  int completes = 0;
  // Only the first share of F2 to D42 fails, because `completes` is tested before it is
  // incremented.
  machine->responder = [&](const HttpRequest& request) {
    // The second attachment's share to the looked-up user fails once.
    if (request.url.find("completeUploadExternal") != std::string::npos &&
        json::parse(*request.body).at("files").at(0).at("id") == "F2" &&
        json::parse(*request.body).at("channel_id") == "D42" && completes++ == 0) {
      return fake_answer(500, "try later");
    }
    return web_api(request);
  };
  ChatDelivery delivery(machine, "slack://xoxb-1-abc/+C123?to=bob%40example.com&retry=2");
  ASSERT_TRUE(delivery.read_cleanly());
  const auto outcomes = delivery.send(with_two_files());
  EXPECT_EQ(testing::failure_text(outcomes), "ok");
  // Messages go out first, to C123 and then to the looked-up user. After that, each attachment is
  // fetched an upload URL, uploaded once, and shared to C123 and then to D42, the channel the user
  // post returned. The retry repeats only the failed share, with a new upload of that attachment.
  const std::vector<std::string> expected{
      "POST https://slack.com/api/chat.postMessage C123",
      "GET https://slack.com/api/users.lookupByEmail?email=bob%40example.com",
      "POST https://slack.com/api/chat.postMessage U42",
      "GET https://slack.com/api/files.getUploadURLExternal?filename=file001.dat&length=3",
      "POST https://files.slack.com/up/1",
      "POST https://slack.com/api/files.completeUploadExternal C123",
      "POST https://slack.com/api/files.completeUploadExternal D42",
      "GET https://slack.com/api/files.getUploadURLExternal?filename=b.txt&length=5",
      "POST https://files.slack.com/up/2",
      "POST https://slack.com/api/files.completeUploadExternal C123",
      "POST https://slack.com/api/files.completeUploadExternal D42",
      // The retry: only the failed share, with a new upload of that attachment.
      "GET https://slack.com/api/files.getUploadURLExternal?filename=b.txt&length=5",
      "POST https://files.slack.com/up/2",
      "POST https://slack.com/api/files.completeUploadExternal D42",
  };
  EXPECT_EQ(request_lines(*machine), expected);
  // The fifth request is the first upload: multipart, carrying the generated filename and the
  // three bytes.
  const HttpRequest& upload = machine->requests[4];
  EXPECT_TRUE(upload.body->find("name=\"file\"; filename=\"file001.dat\"\r\n\r\nabc\r\n") != std::string::npos);
  EXPECT_EQ(json::parse(*machine->requests[5].body),
            json::parse(R"({"channel_id":"C123","files":[{"id":"F1","title":"file001.dat"}]})"));
  const auto authorised = [](const HttpRequest& request) {
    return std::ranges::any_of(request.headers, [](const Header& h) { return h.name == "Authorization"; });
  };
  // Every request in this run, uploads included, carries an Authorization header.
  EXPECT_TRUE(std::ranges::all_of(machine->requests, authorised));

  // The same record remembers the looked-up user: a second message asks no lookup.
  machine->requests.clear();
  (void)delivery.send(plain_message);
  EXPECT_EQ(request_lines(*machine), (std::vector<std::string>{"POST https://slack.com/api/chat.postMessage C123",
                                                               "POST https://slack.com/api/chat.postMessage U42"}));
}

// Each case gives the expected request lines and the end of the joined failure text.
TEST(SlackDelivery, FailedTargetsAndStoppedSends) {
  struct Case {
    const char* label;
    std::string url;
    std::function<HttpResult(const HttpRequest&)> respond;
    std::vector<std::string> requests;
    const char* outcome;
  };
  const auto failing_posts = [](const HttpRequest& request) {
    if (request.url.find("chat.postMessage") != std::string::npos) return fake_answer(200, R"({"ok":false})");
    return web_api(request);
  };
  const auto odd_lookup = [](const HttpRequest& request) {
    if (request.url.find("lookupByEmail") != std::string::npos) return fake_answer(200, "[1]");
    return web_api(request);
  };
  // When posts fail, no channel is known, so no uploads are made and each target's failure is
  // joined by "; ". A lookup answer that is not an object stops the whole send after one request,
  // so `z9` is never tried. Outside bot mode, e-mails and malformed targets fail before any
  // request, and they are reported in a different order from the URL's.
  const Case cases[] = {
      {"no channel, no uploads",
       "slack://xoxb-1-abc/+C1/+C2",
       failing_posts,
       {"POST https://slack.com/api/chat.postMessage C1", "POST https://slack.com/api/chat.postMessage C2"},
       R"((Slack) +C1: post: HTTP 200: {"ok":false}; slack:// (Slack) +C2: post: HTTP 200: {"ok":false})"},
      {"a strange lookup answer stops the send",
       "slack://xoxb-1-abc/?to=a%40b.io,z9",
       odd_lookup,
       {"GET https://slack.com/api/users.lookupByEmail?email=a%40b.io"},
       "(Slack) a@b.io: user lookup: service error: unexpected Slack lookup response"},
      {"invalid targets and e-mails outside bot mode",
       "slack://T1/B2/C3/x:1a/?to=a%40b.io," + std::string(33, 'c'),
       web_api,
       {},
       "(Slack) a@b.io: invalid message: e-mails can only be resolved in bot mode; slack:// (Slack) "
       "ccccccccccccccccccccccccccccccccc: invalid message: invalid Slack target; slack:// (Slack) x:1a: invalid "
       "message: invalid Slack target"},
  };
  for (const Case& c : cases) {
    auto machine = std::make_shared<FakeMachine>();
    machine->responder = c.respond;
    ChatDelivery delivery(machine, c.url);
    ASSERT_TRUE(delivery.read_cleanly()) << c.label;
    const auto outcomes = delivery.send(with_two_files());
    EXPECT_EQ(request_lines(*machine), c.requests) << c.label;
    EXPECT_TRUE(testing::failure_text(outcomes).ends_with(c.outcome))
        << c.label << ": " << testing::failure_text(outcomes);
  }
}

// `+C1` posts to C1 and `@me` is kept as is. `plain` becomes `#plain`, and `ops:1700.01` becomes
// `#ops` with that `thread_ts`. The expected order of posts is not the order of the URL's path.
TEST(SlackDelivery, ChannelsAndThreadsOfTargets) {
  auto machine = std::make_shared<FakeMachine>();
  machine->responder = web_api;
  ChatDelivery delivery(machine, "slack://xoxb-1-abc/plain/+C1/@me/ops:1700.01");
  ASSERT_TRUE(delivery.read_cleanly());
  EXPECT_EQ(testing::failure_text(delivery.send(plain_message)), "ok");
  std::vector<std::string> posted;
  for (const HttpRequest& request : machine->requests) {
    const json body = json::parse(*request.body);
    posted.push_back(body.value("channel", "") + " " + body.value("thread_ts", "-"));
  }
  EXPECT_EQ(posted, (std::vector<std::string>{"C1 -", "@me -", "#ops 1700.01", "#plain -"}));
}

// The 60001-character body is split at the newline into an `a` piece and a `b` piece. The `b`
// piece fails once with 500 and is posted again, while the `a` piece is not reposted.
TEST(SlackDelivery, SplitMessagePostsEachPieceOnce) {
  auto machine = std::make_shared<FakeMachine>();
  std::vector<std::string> texts;
  bool failed = false;
  machine->responder = [&](const HttpRequest& request) {
    const std::string text = json::parse(*request.body).at("attachments").at(0).at("text");
    texts.push_back(text.substr(0, 1));
    if (text.starts_with("b") && !failed) {
      failed = true;
      return fake_answer(500, "");
    }
    return web_api(request);
  };
  ChatDelivery delivery(machine, "slack://xoxb-1-abc/+C1?overflow=split&retry=2");
  NotifyMessage message = plain_message;
  message.body = std::string(30000, 'a') + "\n" + std::string(30000, 'b');
  EXPECT_EQ(testing::failure_text(delivery.send(message)), "ok");
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "b"}));
}

// ---- a real peer on loopback ----

const std::vector<std::string> slack_hosts{"hooks.slack.com", "slack.com"};

// A webhook post to the loopback peer sends these headers and no Authorization.
TEST(SlackPeer, WebhookPost) {
  testing::ServicePeer peer(slack_hosts, [](const ReceivedRequest&) { return http_response(200, "ok"); });
  EXPECT_EQ(peer.send("slack://T1/B2/C3?footer=no", plain_message), "ok");
  const auto requests = peer.server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/services/T1/B2/C3");
  EXPECT_EQ(requests[0].header("user-agent"), "Quarrytide");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[0].body, R"({"attachments":[{"color":"#3AA337","text":"done","title":"Backup"}],)"
                              R"("icon_url":"https://img.example/success-72x72.png","mrkdwn":true})");
}

// `upload_url` is set after the peer starts, since its port is known only then. The responder
// captures it by reference and reads it at request time.
TEST(SlackPeer, BotPostWithLookupAndUpload) {
  std::string upload_url;
  testing::ServicePeer peer(slack_hosts, [&](const ReceivedRequest& request) {
    if (request.target.starts_with("/api/users.lookupByEmail"))
      return http_response(200, R"({"ok":true,"user":{"id":"U7"}})");
    if (request.target.starts_with("/api/chat.postMessage")) return http_response(200, R"({"ok":true,"channel":"D7"})");
    if (request.target.starts_with("/api/files.getUploadURLExternal")) {
      return http_response(200, json{{"ok", true}, {"file_id", "F9"}, {"upload_url", upload_url}}.dump());
    }
    if (request.target == "/upload/abc") return http_response(200, "OK - 5");
    if (request.target == "/api/files.completeUploadExternal") return http_response(200, R"({"ok":true,"files":[1]})");
    return http_response(404);
  });
  upload_url = "https://127.0.0.1:" + std::to_string(peer.server.port()) + "/upload/abc";
  NotifyMessage message = plain_message;
  message.attachments = {{.name = "log.txt", .bytes = shared_text("hello"), .mime_type = "text/plain"}};
  // The angle brackets around the e-mail are stripped before the lookup.
  EXPECT_EQ(peer.send("slack://xoxb-77-secret/?to=%3Cbob%40example.com%3E&footer=no&image=no", message), "ok");

  const auto requests = peer.server.requests();
  std::vector<std::string> lines;
  for (const ReceivedRequest& request : requests) lines.push_back(request.method + " " + request.target);
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /api/users.lookupByEmail?email=bob%40example.com",
                                             "POST /api/chat.postMessage",
                                             "GET /api/files.getUploadURLExternal?filename=log.txt&length=5",
                                             "POST /upload/abc", "POST /api/files.completeUploadExternal"}));
  // The lookup is a form-encoded GET with the bot token as Bearer authorization.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer xoxb-77-secret");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer xoxb-77-secret");
  EXPECT_EQ(requests[1].body,
            R"({"attachments":[{"color":"#3AA337","text":"done","title":"Backup"}],"channel":"U7","mrkdwn":true})");
  // The upload to the loopback upload URL carries no Authorization header, and the share goes to
  // D7, the channel the post answered with.
  EXPECT_EQ(requests[3].header("authorization"), std::nullopt) << "the token goes to Slack's own hosts only";
  EXPECT_TRUE(requests[3].header("content-type")->starts_with("multipart/form-data; boundary="));
  EXPECT_NE(requests[3].body.find("name=\"file\"; filename=\"log.txt\"\r\n\r\nhello\r\n"), std::string::npos);
  EXPECT_EQ(requests[4].body, R"({"channel_id":"D7","files":[{"id":"F9","title":"log.txt"}]})");
}

// Every request other than a post gets the same answer, whose upload URL is http. The upload is
// refused, so only the post and the upload-URL request reach the peer.
TEST(SlackPeer, UploadAddressesMustBeHttps) {
  testing::ServicePeer peer(slack_hosts, [](const ReceivedRequest& request) {
    if (request.target.starts_with("/api/chat.postMessage")) return http_response(200, R"({"ok":true,"channel":"C1"})");
    return http_response(200, R"({"ok":true,"file_id":"F1","upload_url":"http://127.0.0.1:9/up"})");
  });
  NotifyMessage message = plain_message;
  message.attachments = {{.name = "log.txt", .bytes = shared_text("hello"), .mime_type = "text/plain"}};
  EXPECT_TRUE(peer.send("slack://xoxb-77-secret/+C1", message)
                  .ends_with("upload url: service error: Slack returned an upload URL that is not https"));
  EXPECT_EQ(peer.server.requests().size(), 2U);
}

// A 429 with `Retry-After: 12` must lead to a wait of 12 seconds. The split check sends a
// 30000-character body with `overflow=split`.
TEST(SlackPeer, FailuresRetriesAndSplitMessages) {
  const testing::PeerFailure cases[] = {
      {"429 with Retry-After", http_response(429, "slow", "Retry-After: 12\r\n"), "", 1, Duration::from_seconds(12)},
  };
  testing::expect_peer_failures(slack_hosts, "slack://T1/B2/C3", plain_message, cases);
  testing::expect_split_pieces_once(slack_hosts, "slack://T1/B2/C3?overflow=split&retry=2", plain_message, 30000,
                                    http_response(200, "ok"));
}

// Two URLs separated by a space are used in one send, and none of the listed token parts may
// appear in any text.
TEST(SlackPeer, SecretsStayOutOfEveryText) {
  testing::expect_secrets_hidden(slack_hosts, "slack://T0SECRETA/B0SECRETB/C0SECRETC?retry=1 slack://xoxb-SECRETD/+C1",
                                 plain_message, {"SECRETA", "SECRETB", "SECRETC", "xoxb-SECRETD"});
}

}  // namespace
}  // namespace corvanta
