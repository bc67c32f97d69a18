#include "services/matrix/content.hpp"

#include <gtest/gtest.h>

#include <string>

#include "services/matrix/sizing.hpp"
#include "services/matrix/webhook.hpp"
#include "support/fake_env.hpp"
#include "warnings.hpp"

namespace corvanta::matrix {
namespace {

MessageRecord record(std::string title, std::string body, BodyFormat format, bool format_given = false) {
  MessageRecord out;
  out.title = std::move(title);
  out.body = std::move(body);
  out.app_id = "Quarrytide";
  out.colour = "#3AA337";
  out.format = format;
  out.format_not_given = !format_given;
  out.notify_type = NotifyType::Success;
  return out;
}

Config config_for(MatrixWebhookMode mode, std::optional<std::string> user = std::nullopt) {
  return Config{.host = "hooks.example", .user = std::move(user), .password = "tok", .mode = mode};
}

TEST(MatrixMessageLimits, BudgetOfTheJsonText) {
  const Config off = config_for(MatrixWebhookMode::Off);
  const std::string letters(70000, 'a');
  struct Case {
    const char* label;
    std::string title;
    std::string body;
    BodyFormat format;
    std::uint64_t body_max;
  };
  const Case cases[] = {
      {"text", "", letters, BodyFormat::Text, 61336},
      {"html counts the body twice", "", letters, BodyFormat::Html, 30668},
      {"shorter than the budget", "", "short", BodyFormat::Text, 5},
      {"empty body", "", "", BodyFormat::Text, 1},
      {"quotes count two", "", std::string(70000, '"'), BodyFormat::Text, 30668},
      {"control characters count six", "", std::string(70000, '\x01'), BodyFormat::Text, 10222},
      {"one heavy run among light ones", "", "ab" + std::string(40000, '"') + "cd", BodyFormat::Text, 30668},
      {"the heading takes its share", "Title", letters, BodyFormat::Text, 61336 - 11},
  };
  for (const Case& c : cases) {
    const MessageLimits limits = matrix_message_limits(off, c.title, c.body, c.format);
    EXPECT_EQ(limits.body_max, c.body_max) << c.label;
    EXPECT_EQ(limits.title_max, 250U) << c.label;
    EXPECT_EQ(limits.max_lines, 0U) << c.label;
  }
  const MessageLimits hook = matrix_message_limits(config_for(MatrixWebhookMode::Matrix), "", letters, BodyFormat::Text);
  EXPECT_EQ(hook.body_max, 65000U);
  EXPECT_EQ(body_byte_budget(std::string(300, 'x'), BodyFormat::Html),
            (61536 - 200 - json_text_size("# " + std::string(250, 'x') + "\r\n") -
             json_text_size("<h1>" + std::string(250, 'x') + "</h1><br/>")) /
                2);
}

TEST(MatrixWebhook, PayloadsOfTheFourModes) {
  testing::FakeEnv env;
  env.set_unix_seconds(1'700'000'000);
  MessageRecord titled = record("Backup <done>", "a<b\n x", BodyFormat::Text);
  MessageRecord markdown = record("Title", "*a* b\n", BodyFormat::Markdown);
  MessageRecord html = record("T", "<p>one</p>", BodyFormat::Html, true);
  html.image_url = "https://img.example/s.png";
  struct Case {
    const char* label;
    MatrixWebhookMode mode;
    std::optional<std::string> user;
    const MessageRecord* message;
    std::string payload;
  };
  using enum MatrixWebhookMode;
  const Case cases[] = {
      {"matrix, text", Matrix, "bob", &titled, R"({"displayName":"bob","format":"plain","text":"Backup <done>\r\na<b\n x"})"},
      {"matrix, markdown not given",
       Matrix,
       std::nullopt,
       &markdown,
       R"({"displayName":"Quarrytide","format":"html","text":"<h1>Title</h1>*a*&nbsp;b<br/>"})"},
      {"t2bot with an image", T2bot, std::nullopt, &html,
       R"({"avatarUrl":"https://img.example/s.png","displayName":"Quarrytide","format":"html","text":"<h1>T</h1><br/><p>one</p>"})"},
      {"slack", Slack, std::nullopt, &titled,
       R"({"attachments":[{"color":"#3AA337","footer":"Quarrytide","text":"a&lt;b\n x","title":"Backup &lt;done&gt;","ts":1700000000.0}],"mrkdwn":false,"username":"Quarrytide"})"},
      {"slack, markdown", Slack, "bob", &markdown,
       R"({"attachments":[{"color":"#3AA337","footer":"Quarrytide","text":"*a* b\n","title":"Title","ts":1700000000.0}],"mrkdwn":true,"username":"bob"})"},
      {"hookshot, text", Hookshot, std::nullopt, &titled,
       R"({"html":"Backup &lt;done&gt;\r<br/>a&lt;b<br/> x","text":"Backup <done>\r\na<b\n x","username":"Quarrytide"})"},
      {"hookshot, html given", Hookshot, std::nullopt, &html,
       R"({"html":"<h1>T</h1><br/><p>one</p>","text":"T\r\none","username":"Quarrytide"})"},
  };
  for (const Case& c : cases) {
    const auto payload = webhook_payload(config_for(c.mode, c.user), *c.message, env);
    ASSERT_TRUE(payload) << c.label;
    EXPECT_EQ(payload->dump(), c.payload) << c.label;
  }
  const auto refused = webhook_payload(config_for(Slack), record("a\r*\nb", "x", BodyFormat::Text), env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_notify_error(refused.error()), "service error: Matrix Slack formatting failed");
  EXPECT_EQ(record("", "", BodyFormat::Text).app_id, "Quarrytide");
}

TEST(MatrixWebhook, Addresses) {
  Config hookshot = config_for(MatrixWebhookMode::Hookshot);
  hookshot.webhook_path = "/hooks";
  hookshot.port = 8080;
  EXPECT_EQ(webhook_url(hookshot), "http://hooks.example:8080/hooks/tok");
  hookshot.webhook_path = "/";
  EXPECT_EQ(webhook_url(hookshot), "http://hooks.example:8080/tok");
  Config plain = config_for(MatrixWebhookMode::Slack);
  plain.secure = true;
  EXPECT_EQ(webhook_url(plain), "https://hooks.example/api/v1/matrix/hook/tok");
  Config t2bot = config_for(MatrixWebhookMode::T2bot);
  t2bot.t2bot_token = "id";
  EXPECT_EQ(webhook_url(t2bot), "https://webhooks.t2bot.io/api/v1/matrix/hook/id");
}

TEST(MatrixContent, TextEventForms) {
  const Config config{.msgtype = "notice"};
  struct Case {
    const char* label;
    MessageRecord message;
    std::string content;
  };
  const Case cases[] = {
      {"text with a title", record("T", "b \"q\"", BodyFormat::Text), R"({"body":"# T\r\nb \"q\"","msgtype":"m.notice"})"},
      {"html given", record("A&B", "<p>x</p>", BodyFormat::Html, true),
       R"({"body":"# A&B\r\nx","format":"org.matrix.custom.html","formatted_body":"<h1>A&amp;B</h1><br/><p>x</p>","msgtype":"m.notice"})"},
      {"markdown not given, no title", record("", "a b\nc", BodyFormat::Markdown),
       R"({"body":"a b\nc","format":"org.matrix.custom.html","formatted_body":"a&nbsp;b<br/>c","msgtype":"m.notice"})"},
      {"markdown with a title has no break", record("T", "x", BodyFormat::Markdown, true),
       R"({"body":"# T\r\nx","format":"org.matrix.custom.html","formatted_body":"<h1>T</h1>x","msgtype":"m.notice"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_event_content(config, c.message).dump(), c.content) << c.label;
  MessageRecord image = record("", "x", BodyFormat::Text);
  image.image_url = "https://img/i.png";
  EXPECT_EQ(image_event_content(image).dump(), R"({"body":"success","msgtype":"m.image","url":"https://img/i.png"})");
}

TEST(MatrixContent, AttachmentContents) {
  const AttachmentData pdf{"r.pdf", "application/pdf", std::make_shared<const std::string>("12345")};
  const AttachmentData png{"p.png", "IMAGE/png", std::make_shared<const std::string>("12")};
  EXPECT_EQ(attachment_content(MatrixVersion::V3, pdf, "mxc://a").dump(),
            R"({"body":"r.pdf","filename":"r.pdf","info":{"mimetype":"application/pdf","size":5},"msgtype":"m.file","url":"mxc://a"})");
  EXPECT_EQ(attachment_content(MatrixVersion::V3, png, nullptr).dump(),
            R"({"body":"p.png","info":{"mimetype":"IMAGE/png","size":2},"msgtype":"m.image","url":null})");
  EXPECT_EQ(attachment_content(MatrixVersion::V2, png, "mxc://b").dump(),
            R"({"body":"tta.webp","info":{"mimetype":"IMAGE/png"},"msgtype":"m.image","url":"mxc://b"})");
  EXPECT_EQ(record_attachments({{"a", "", nullptr}}).front().mime_type, "application/octet-stream");
  EXPECT_TRUE(is_image_type("image/"));
  EXPECT_FALSE(is_image_type("text/image"));
}

TEST(MatrixContent, RenderedBodies) {
  auto collector = std::make_shared<WarningCollector>();
  const WarningScope scope(collector);
  EXPECT_EQ(matrix_render_body(config_for(MatrixWebhookMode::Off), "a b\n", BodyFormat::Markdown), "a&nbsp;b<br/>");
  EXPECT_EQ(matrix_render_body(config_for(MatrixWebhookMode::Off), "<b>x</b>", BodyFormat::Html), std::nullopt);
  EXPECT_EQ(matrix_render_body(config_for(MatrixWebhookMode::Slack), "<p>x</p>", BodyFormat::Html), "x");
  EXPECT_EQ(matrix_render_body(config_for(MatrixWebhookMode::Slack), "*x*", BodyFormat::Markdown), std::nullopt);
  EXPECT_EQ(collector->take().size(), 1U);
}

}  // namespace
}  // namespace corvanta::matrix
