#include "services/telegram.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "services/telegram_detail.hpp"
#include "store.hpp"
#include "support/chat_delivery.hpp"
#include "support/fake_machine.hpp"
#include "support/chat_peer.hpp"
#include "support/chat_run.hpp"
#include "time.hpp"
#include "warnings.hpp"

namespace corvanta {
namespace {

using nlohmann::json;
using testing::ChatDelivery;
using testing::fake_answer;
using testing::FakeMachine;
using testing::http_response;
using testing::ReceivedRequest;
using testing::shared_text;

// An answer of the fake bot API; accepted JSON unless told otherwise.
HttpResult answer(std::uint16_t status, std::string body = R"({"ok":true})", std::vector<Header> headers = {}) {
  return fake_answer(status, std::move(body), std::move(headers));
}

constexpr std::string_view api = "https://api.telegram.org/bot123:abc/";

const NotifyMessage plain_message{.body = "done", .notify_type = NotifyType::Success};

// The method of each request with the chat it names.
std::vector<std::string> methods(const FakeMachine& machine) {
  std::vector<std::string> out;
  for (const HttpRequest& request : machine.requests) {
    std::string method = request.url.substr(request.url.rfind('/') + 1);
    out.push_back(std::move(method));
  }
  return out;
}

TEST(TelegramUrl, TokensChatsAndOptions) {
  struct Case {
    const char* url;
    const char* expected;  // the error's end, or a part of the diagnostic text
  };
  const Case cases[] = {
      {"tgram://123456:AbC_d-e/-100200300/@news:7?topic=5",
       R"(targets: [Chat { id: Int(-100200300), topic: Some(5) }, Chat { id: Str("@news"), topic: Some(7) }])"},
      {"tgram://bot123456:AbC/-1", "token: \"***\", targets: [Chat { id: Int(-1), topic: None }], detect_owner: false"},
      {"tgram://123456%3AAbC/-1", "targets: [Chat { id: Int(-1), topic: None }]"},
      {"tgram://123456::AbC/-1", "targets: [Chat { id: Int(-1), topic: None }]"},
      {"tgram://123456/AbC", "Telegram: unparseable Telegram URL"},
      {"tgram://123456:", "Telegram: the Telegram bot token is incomplete"},
      {"tgram://123456:a.b/-1", "Telegram: the Telegram Bot Token specified is invalid"},
      {"tgram://1:a/-1?mdv=V2", "markdown_ver: \"MarkdownV2\""},
      {"tgram://1:a/-1?mdv=2", "markdown_ver: \"MarkdownV2\""},
      {"tgram://1:a/-1?mdv=v3", "markdown_ver: \"MARKDOWN\""},
      {"tgram://1:a/-1?mdv=", "markdown_ver: \"MARKDOWN\""},
      {"tgram://1:a/-1?mdv=v1x", "markdown_ver: \"MARKDOWN\""},
      {"tgram://1:a/-1?content=After", "content_before: false"},
      {"tgram://1:a/-1?content=middle", "Telegram: the content placement specified is invalid"},
      {"tgram://1:a/-1?topic=abc", "Telegram: the Telegram Topic ID specified is invalid"},
      {"tgram://1:a/-1?topic=&thread=9", "topic: Some(9)"},
      {"tgram://1:a/-1?topic=+12", "Chat { id: Int(-1), topic: Some(12) }"},
      {"tgram://1:a", "targets: [], detect_owner: true"},
      {"tgram://1:a?detect=no", "detect_owner: false"},
      {"tgram://1:a?detect=", "detect_owner: false"},
      {"tgram://1:a/x", "targets: [], detect_owner: false"},
      {"tgram://1:a/7/x/1234567890123456789012345", "targets: [Chat { id: Int(7), topic: None }]"},
      {"tgram://1:a/@cc?to=@bb,@aa,@bb",
       R"([Chat { id: Str("@cc"), topic: None }, Chat { id: Str("@aa"), topic: None }, Chat { id: Str("@bb"), topic: None }])"},
      {"tgram://1:a/-1?image=yes&silent=1&preview=on&album=maybe",
       "include_image: true, silent: true, preview: true, album: false"},
      {"tgram://1:a/-1?template=rich.json", "Telegram: the Rich Message template could not be loaded"},
      {"tgram://1:a/-1?template=/t/rich.json&:team=ops", "template: Some(***), tokens: [team=***]"},
  };
  for (const Case& c : cases) {
    auto collector = std::make_shared<WarningCollector>();
    const WarningScope scope(collector);
    ChatDelivery delivery(std::make_shared<FakeMachine>(), c.url);
    if (std::string_view(c.expected).starts_with("Telegram:")) {
      EXPECT_TRUE(delivery.refused_with(c.expected)) << c.url;
      continue;
    }
    ASSERT_TRUE(delivery.read_cleanly()) << c.url;
    const std::string text = delivery.describe();
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.url << ": " << text;
    EXPECT_EQ(text.find("abc"), std::string::npos) << text;
  }

  auto collector = std::make_shared<WarningCollector>();
  const WarningScope scope(collector);
  ChatDelivery dropped(std::make_shared<FakeMachine>(), "tgram://1:a/7/x/1234567890123456789012345");
  EXPECT_EQ(collector->take(), (std::vector<std::string>{"Telegram: dropped invalid chat/group",
                                                         "Telegram: dropped chat/group with an out-of-range id"}));
}

TEST(TelegramText, RenderedBodies) {
  ChatDelivery v1(std::make_shared<FakeMachine>(), "tgram://1:a/-1");
  ChatDelivery v2(std::make_shared<FakeMachine>(), "tgram://1:a/-1?mdv=v2");
  const Service& first = *v1.notifier.targets[0].service;
  const Service& second = *v2.notifier.targets[0].service;
  EXPECT_EQ(first.render_body("*a_b*. [c]", BodyFormat::Markdown), "\\*a\\_b\\*. \\[c]");
  EXPECT_EQ(second.render_body("*a_b*. [c]", BodyFormat::Markdown), "\\*a\\_b\\*\\. \\[c\\]");
  EXPECT_EQ(first.render_body("x", BodyFormat::Text), std::nullopt);
  EXPECT_EQ(first.render_body("<strong>a</strong>&nbsp;<del>b</del><h2>T</h2>", BodyFormat::Html),
            "<b>a</b> <s>b</s>\r\n<b>T</b>");
}

// Sends `message` to `url`; every request is accepted unless `respond` says otherwise.
struct TelegramRun : testing::ChatRun {
  TelegramRun(
      std::string_view url, const NotifyMessage& message,
      Responder respond = [](const HttpRequest&) { return answer(200); })
      : ChatRun(url, message, std::move(respond)) {}
};

TEST(TelegramDelivery, TextRequestsByteForByte) {
  const TelegramRun run("tgram://123:abc/-100/@news:0/@ops:5?silent=yes", plain_message);
  EXPECT_EQ(testing::failure_text(run.outcomes), "ok");
  ASSERT_EQ(run.machine->requests.size(), 3U);
  EXPECT_EQ(run.machine->requests[0].url, std::string(api) + "sendMessage");
  EXPECT_EQ(run.machine->requests[0].headers,
            (std::vector<Header>{{"User-Agent", "Quarrytide"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(*run.machine->requests[0].body,
            R"({"chat_id":-100,"disable_notification":true,"link_preview_options":{"is_disabled":true},)"
            R"("parse_mode":"HTML",)"
            R"("text":"done"})");
  EXPECT_EQ(*run.machine->requests[1].body,
            R"({"chat_id":"@news","disable_notification":true,"link_preview_options":{"is_disabled":true},)"
            R"("parse_mode":"HTML",)"
            R"("text":"done"})");
  EXPECT_EQ(run.body(2).at("message_thread_id"), 5);

  NotifyMessage lines = plain_message;
  lines.body = "a <b>b</b>\nc<br/>\r\nd";
  EXPECT_EQ(TelegramRun("tgram://123:abc/-1", lines).body(0).at("text"), "a <b>b</b>\r\nc\r\nd");
  lines.body = "a <b>b</b>\nc";
  lines.body_format = static_cast<std::uint8_t>(BodyFormat::Text);
  EXPECT_EQ(TelegramRun("tgram://123:abc/-1", lines).body(0).at("text"), "a &lt;b&gt;b&lt;/b&gt;\r\nc");
  NotifyMessage markdown = plain_message;
  markdown.body = "*x*";
  markdown.body_format = static_cast<std::uint8_t>(BodyFormat::Markdown);
  const TelegramRun escaped("tgram://123:abc/-1?mdv=v2", markdown);
  EXPECT_EQ(escaped.body(0).at("text"), "\\*x\\*");
  EXPECT_EQ(escaped.body(0).at("parse_mode"), "MarkdownV2");
}

TEST(TelegramDelivery, CaptionByCharactersAndOrderOfRequests) {
  struct Case {
    const char* label;
    const char* url;
    std::size_t characters;
    std::vector<std::string> methods;
  };
  const Case cases[] = {
      {"1023 two-byte characters are a caption", "tgram://123:abc/-1", 1023, {"sendDocument"}},
      {"1024 go first as text", "tgram://123:abc/-1", 1024, {"sendMessage", "sendDocument"}},
      {"1024 after the attachments", "tgram://123:abc/-1?content=after", 1024, {"sendDocument", "sendMessage"}},
      {"no body: attachments only", "tgram://123:abc/-1", 0, {"sendDocument"}},
      {"the picture comes first", "tgram://123:abc/-1?image=yes", 1024, {"SendPhoto", "sendMessage", "sendDocument"}},
  };
  for (const Case& c : cases) {
    NotifyMessage message = plain_message;
    message.body.clear();
    for (std::size_t i = 0; i < c.characters; ++i) message.body += "\xC3\xA9";
    message.attachments = {{.name = "", .bytes = shared_text("pdf"), .mime_type = "application/pdf"}};
    const TelegramRun run(c.url, message);
    EXPECT_EQ(testing::failure_text(run.outcomes), "ok") << c.label;
    EXPECT_EQ(methods(*run.machine), c.methods) << c.label;
    const std::string& form = run.form(run.machine->requests.size() - (c.methods.back() == "sendMessage" ? 2 : 1));
    const bool captioned = form.find("name=\"caption\"") != std::string::npos;
    EXPECT_EQ(captioned, c.characters == 1023) << c.label;
  }

  NotifyMessage captioned = plain_message;
  captioned.attachments = {{.name = "", .bytes = shared_text("pdf"), .mime_type = ""}};
  const TelegramRun run("tgram://123:abc/-1:4", captioned);
  const std::string& form = run.form(0);
  const std::vector<std::string> parts{"name=\"caption\"\r\n\r\ndone\r\n",
                                       "name=\"show_caption_above_media\"\r\n\r\ntrue\r\n",
                                       "name=\"parse_mode\"\r\n\r\nHTML\r\n",
                                       "name=\"title\"\r\n\r\nfile001.dat\r\n",
                                       "name=\"chat_id\"\r\n\r\n-1\r\n",
                                       "name=\"message_thread_id\"\r\n\r\n4\r\n",
                                       "name=\"document\"; filename=\"file001.dat\"\r\n\r\npdf\r\n"};
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const std::size_t found = form.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " in " << form;
    at = found;
  }
}

TEST(TelegramDelivery, PicturesThatFailOnlyWarn) {
  const TelegramRun run("tgram://123:abc/-1?image=yes", plain_message, [](const HttpRequest& request) {
    return request.url.ends_with("SendPhoto") ? answer(500) : answer(200);
  });
  EXPECT_EQ(testing::failure_text(run.outcomes), "ok");
  EXPECT_EQ(methods(*run.machine), (std::vector<std::string>{"SendPhoto", "sendMessage"}));
  EXPECT_EQ(run.outcomes[0].warnings, (std::vector<std::string>{"Failed to send Telegram attachment to -1."}));
  EXPECT_NE(run.form(0).find("name=\"photo\"; filename=\"icon.png\"\r\n\r\n\x89PNG"), std::string::npos);

  NotifyMessage three = plain_message;
  Asset asset = testing::chat_test_asset();
  asset.image_path_mask = "/icons/{TYPE}.png";
  auto machine = std::make_shared<FakeMachine>();
  ChatDelivery missing(machine, "tgram://123:abc/-1?image=yes");
  missing.notifier.asset = asset;
  const auto outcomes = missing.send(three);
  EXPECT_EQ(testing::failure_text(outcomes), "ok");
  EXPECT_EQ(methods(*machine), (std::vector<std::string>{"sendMessage"}));
  EXPECT_EQ(outcomes[0].warnings,
            (std::vector<std::string>{"Telegram: could not read the image /icons/success.png; sending without it."}));
  EXPECT_EQ(std::count_if(machine->file_ops.begin(), machine->file_ops.end(),
                          [](const FileOp& op) { return op.limit == 10'000'000; }),
            4);
}

TEST(TelegramDelivery, SingleAttachmentMethods) {
  struct Case {
    const char* mime;
    std::size_t size;
    const char* method;
    const char* field;
  };
  const Case cases[] = {
      {"image/gif", 3, "sendAnimation", "animation"},
      {"video/h264", 3, "sendAnimation", "animation"},
      {"IMAGE/PNG", 3, "sendPhoto", "photo"},
      {"image/png", 10'000'000, "sendPhoto", "photo"},
      {"image/png", 10'000'001, "sendDocument", "document"},
      {"video/mp4", 3, "sendVideo", "video"},
      {"audio/ogg", 3, "sendVoice", "voice"},
      {"audio/mpeg", 3, "sendAudio", "audio"},
      {"text/plain", 3, "sendDocument", "document"},
      {"", 3, "sendDocument", "document"},
  };
  for (const Case& c : cases) {
    NotifyMessage message = plain_message;
    message.body.clear();
    message.attachments = {{.name = "f", .bytes = shared_text(std::string(c.size, 'x')), .mime_type = c.mime}};
    const TelegramRun run("tgram://123:abc/-1", message);
    EXPECT_EQ(methods(*run.machine), std::vector<std::string>{c.method}) << c.mime;
    EXPECT_NE(run.form(0).find(fmt::format("name=\"{}\"; filename=\"f\"", c.field)), std::string::npos) << c.mime;
  }
}

TEST(TelegramDelivery, OversizedAttachmentsFailTheChat) {
  NotifyMessage message = plain_message;
  message.attachments = {{.name = "a", .bytes = shared_text(std::string(50'000'000, 'x')), .mime_type = "text/plain"},
                         {.name = "b", .bytes = shared_text(std::string(50'000'001, 'x')), .mime_type = "text/plain"},
                         {.name = "c", .bytes = shared_text("x"), .mime_type = "text/plain"}};
  const TelegramRun run("tgram://123:abc/-1", message);
  EXPECT_EQ(methods(*run.machine), (std::vector<std::string>{"sendDocument"}));
  EXPECT_EQ(testing::failure_text(run.outcomes),
            "tgram:// (Telegram) -1: attachment: invalid message: Telegram attachment is too large");
  EXPECT_NE(std::ranges::find(run.outcomes[0].warnings, "Telegram attachment is larger than the 50 MB upload limit"),
            run.outcomes[0].warnings.end());
}

std::vector<std::string> album_lines(const FakeMachine& machine) {
  std::vector<std::string> lines;
  for (const HttpRequest& request : machine.requests) {
    std::string line = request.url.substr(request.url.rfind('/') + 1);
    const std::string& form = *request.body;
    for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"}) {
      if (form.find(fmt::format("filename=\"{}\"", name)) != std::string::npos) line += fmt::format(" {}", name);
    }
    if (form.find("caption") != std::string::npos) line += " +caption";
    lines.push_back(std::move(line));
  }
  return lines;
}

TEST(TelegramDelivery, AlbumsAndTheirFallbacks) {
  NotifyMessage message = plain_message;
  message.attachments = {{.name = "A", .bytes = shared_text("a"), .mime_type = "image/png"},
                         {.name = "B", .bytes = shared_text("b"), .mime_type = "video/mp4"},
                         {.name = "C", .bytes = shared_text("c"), .mime_type = "application/pdf"},
                         {.name = "D", .bytes = shared_text("d"), .mime_type = "image/jpeg"},
                         {.name = "E", .bytes = shared_text("e"), .mime_type = "image/jpeg"}};
  const TelegramRun grouped("tgram://123:abc/-1?album=yes", message);
  EXPECT_EQ(testing::failure_text(grouped.outcomes), "ok");
  EXPECT_EQ(album_lines(*grouped.machine),
            (std::vector<std::string>{"sendMediaGroup A B +caption", "sendDocument C", "sendMediaGroup D E"}));
  const std::string& first = grouped.form(0);
  EXPECT_NE(
      first.find(
          "name=\"media\"\r\n\r\n[{\"caption\":\"done\",\"media\":\"attach://file0\",\"parse_mode\":\"HTML\","
          "\"show_caption_above_media\":true,\"type\":\"photo\"},{\"media\":\"attach://file1\",\"type\":\"video\"}]"),
      std::string::npos)
      << first;
  EXPECT_NE(first.find("name=\"file1\"; filename=\"B\"\r\nContent-Type: video/mp4\r\n"), std::string::npos);
  EXPECT_NE(first.find("name=\"disable_notification\"\r\n\r\nfalse\r\n"), std::string::npos);

  bool refused = false;
  const TelegramRun fallback("tgram://123:abc/-1?album=yes", message, [&](const HttpRequest& request) {
    if (request.url.ends_with("sendMediaGroup") && !refused) {
      refused = true;
      return answer(400);
    }
    // The photo of the fallback is refused too and goes again as a document.
    if (request.url.ends_with("sendPhoto")) return answer(400);
    return answer(200);
  });
  EXPECT_EQ(testing::failure_text(fallback.outcomes), "ok");
  EXPECT_EQ(album_lines(*fallback.machine),
            (std::vector<std::string>{"sendMediaGroup A B +caption", "sendPhoto A +caption", "sendDocument A +caption",
                                      "sendVideo B", "sendDocument C", "sendMediaGroup D E"}));

  NotifyMessage eleven = plain_message;
  eleven.body.clear();
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"}) {
    eleven.attachments.push_back({.name = name, .bytes = shared_text("p"), .mime_type = "image/png"});
  }
  eleven.attachments[0].name = "";
  const TelegramRun many("tgram://123:abc/-1?album=yes", eleven);
  EXPECT_EQ(album_lines(*many.machine), (std::vector<std::string>{"sendMediaGroup B C D E F G H I J", "sendPhoto K"}));
  EXPECT_NE(many.form(0).find("name=\"file0\"; filename=\"file000.dat\""), std::string::npos);

  NotifyMessage big = plain_message;
  big.body.clear();
  big.attachments = {{.name = "A", .bytes = shared_text(std::string(10'000'001, 'p')), .mime_type = "image/png"},
                     {.name = "B", .bytes = shared_text(std::string(10'000'001, 'p')), .mime_type = "image/png"}};
  const TelegramRun alone("tgram://123:abc/-1?album=yes", big);
  EXPECT_EQ(album_lines(*alone.machine), (std::vector<std::string>{"sendDocument A", "sendDocument B"}));
}

TEST(TelegramDelivery, OwnerDetectionStoresTheChat) {
  auto machine = std::make_shared<FakeMachine>();
  std::string updates =
      R"({"ok":1,"result":[{"update_id":1},{"message":{"from":{"id":42}}},{"message":{"from":{"id":7}}}]})";
  machine->responder = [&](const HttpRequest& request) {
    return request.url.ends_with("getUpdates") ? answer(200, updates) : answer(200);
  };
  ChatDelivery delivery(machine, "tgram://123:abc");
  const auto first = delivery.send(plain_message);
  EXPECT_EQ(testing::failure_text(first), "ok");
  EXPECT_EQ(methods(*machine), (std::vector<std::string>{"getUpdates", "sendMessage"}));
  EXPECT_EQ(json::parse(*machine->requests[1].body).at("chat_id"), "42");
  EXPECT_EQ(first[0].warnings,
            (std::vector<std::string>{"Telegram: detected the bot owner's chat 42; later messages go there"}));

  machine->requests.clear();
  EXPECT_EQ(testing::failure_text(delivery.send(plain_message)), "ok");
  EXPECT_EQ(methods(*machine), (std::vector<std::string>{"sendMessage"}));

  delivery.notifier.targets[0].identity->store->set("bot_owner", 0, std::nullopt);
  machine->requests.clear();
  updates = R"({"ok":true,"result":[]})";
  EXPECT_EQ(testing::failure_text(delivery.send(plain_message)),
            "tgram:// (Telegram): owner lookup: service error: failed to detect a Telegram user; send your bot a "
            "message first");
  updates = R"({"ok":false,"result":[{"message":{"from":{"id":42}}}]})";
  EXPECT_NE(testing::failure_text(delivery.send(plain_message)), "ok");
  EXPECT_EQ(methods(*machine), (std::vector<std::string>{"getUpdates", "getUpdates"}));
}

TEST(TelegramDelivery, RichMessages) {
  const std::string rich =
      R"({"blocks":[{"type":"text","text":"{{app_body}} {{ app_title }} {{team}} {{app_mode}}"}]})";
  struct Case {
    const char* label;
    std::string text;
    const char* outcome;
  };
  const Case cases[] = {
      {"filled", rich, "ok"},
      {"not JSON", "{", "contains invalid JSON"},
      {"a list", "[1]", "must be a JSON object"},
      {"empty blocks", R"({"blocks":[]})", "must contain a non-empty 'blocks' list"},
      {"a block without a type", R"({"blocks":[{"type":1}]})", "contains a block missing a 'type' string"},
      {"a text block", R"({"blocks":["x"]})", "contains a block missing a 'type' string"},
      {"a misspelt token", R"({"blocks":[{"type":"{{App_Body}}"}]})", "references an unknown token"},
  };
  for (const Case& c : cases) {
    auto machine = std::make_shared<FakeMachine>();
    machine->files["/t/rich.json"] = c.text;
    machine->responder = [](const HttpRequest&) { return answer(200); };
    ChatDelivery delivery(machine,
                          "tgram://123:abc/5?template=/t/rich.json&:team=ops&:app_title=X&:app_mode=m&overflow=split");
    NotifyMessage message{
        .title = "T", .body = std::string(3000, 'b') + " " + std::string(3000, 'c'), .notify_type = NotifyType::Info};
    message.attachments = {{.name = "A", .bytes = shared_text("a"), .mime_type = "text/plain"}};
    const auto outcomes = delivery.send(message);
    const std::string text = testing::failure_text(outcomes);
    if (std::string_view(c.outcome) == "ok") {
      EXPECT_EQ(text, "ok") << c.label;
      ASSERT_EQ(methods(*machine), (std::vector<std::string>{"sendRichMessage", "sendDocument"})) << c.label;
      const json body = json::parse(*machine->requests[0].body);
      EXPECT_EQ(body.at("chat_id"), 5);
      EXPECT_EQ(body.at("link_preview_options"), json::parse(R"({"is_disabled":true})"));
      EXPECT_EQ(body.at("rich_message").at("blocks").at(0).at("text"), message.body + " T ops {{app_mode}}");
      EXPECT_FALSE(body.contains("message_thread_id"));
    } else {
      EXPECT_EQ(text, fmt::format("tgram:// (Telegram): service error: Telegram Rich Message template {}", c.outcome))
          << c.label;
      EXPECT_TRUE(machine->requests.empty()) << c.label;
    }
  }
  auto machine = std::make_shared<FakeMachine>();
  ChatDelivery missing(machine, "tgram://123:abc/5?template=/t/none.json");
  EXPECT_EQ(testing::failure_text(missing.send(plain_message)),
            "tgram:// (Telegram): service error: Telegram Rich Message template could not be accessed");
}

TEST(TelegramResponse, RetryAfterFromHeaderThenBody) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* header;
    std::optional<std::uint64_t> wait;  // none: a plain HTTP error
  };
  const Case cases[] = {
      {429, R"({"parameters":{"retry_after":30}})", nullptr, 30},
      {429, R"({"parameters":{"retry_after":30}})", "5", 5},
      {400, R"({"parameters":{"retry_after":30}})", nullptr, std::nullopt},
      {429, R"({"parameters":{"retry_after":0}})", nullptr, std::nullopt},
      {429, R"({"parameters":{"retry_after":2.5}})", nullptr, std::nullopt},
      {503, "busy", nullptr, std::nullopt},
      {503, "busy", "9", 9},
  };
  testing::FakeEnv environment;
  for (const Case& c : cases) {
    HttpResponse response{.status = c.status, .headers = {}, .body = c.body};
    if (c.header != nullptr) response.headers.push_back({"retry-after", c.header});
    const Error error = detail::telegram_response(response, environment);
    if (c.wait) {
      const auto* limited = error.as<Error::RateLimited>();
      ASSERT_NE(limited, nullptr) << c.body;
      EXPECT_EQ(limited->retry_after, Duration::from_seconds(*c.wait)) << c.body;
    } else {
      const auto* http = error.as<Error::Http>();
      ASSERT_NE(http, nullptr) << c.body;
      EXPECT_EQ(http->status, c.status);
      EXPECT_EQ(http->reason, service_error_excerpt(c.body));
    }
  }
}

// ---- a real peer on loopback ----

const std::vector<std::string> telegram_hosts{std::string(telegram_api_host)};

TEST(TelegramPeer, OwnerDetectionThenMessage) {
  testing::ServicePeer peer(telegram_hosts, [](const ReceivedRequest& request) {
    if (request.target.ends_with("/getUpdates")) {
      return http_response(200, R"({"ok":true,"result":[{"message":{"from":{"id":4242}}}]})");
    }
    return http_response(200, R"({"ok":true})");
  });
  EXPECT_EQ(peer.send("tgram://987:tok_EN-1?topic=3", plain_message), "ok");
  const auto requests = peer.server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/bot987:tok_EN-1/getUpdates");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].target, "/bot987:tok_EN-1/sendMessage");
  EXPECT_EQ(requests[1].header("user-agent"), "Quarrytide");
  EXPECT_EQ(requests[1].body,
            R"({"chat_id":"4242","disable_notification":false,"link_preview_options":{"is_disabled":true},)"
            R"("message_thread_id":3,)"
            R"("parse_mode":"HTML","text":"done"})");
}

TEST(TelegramPeer, FailuresRetriesAndSplitMessages) {
  const testing::PeerFailure cases[] = {
      {"429 with Retry-After", http_response(429, "{}", "Retry-After: 12\r\n"), "", 1, Duration::from_seconds(12)},
      {"429 with parameters.retry_after", http_response(429, R"({"parameters":{"retry_after":40}})"), "", 1,
       Duration::from_seconds(40)},
  };
  testing::expect_peer_failures(telegram_hosts, "tgram://987:tok/-5?image=no", plain_message, cases);
  testing::expect_split_pieces_once(telegram_hosts, "tgram://987:tok/-5?overflow=split&retry=2", plain_message,
                                    3000, http_response(200));
}

TEST(TelegramPeer, SecretsStayOutOfEveryText) {
  testing::expect_secrets_hidden(telegram_hosts, "tgram://bot555:SeCrEtToKeN/-5?retry=1 tgram://555:SeCrEtToKeN",
                                 plain_message, {"SeCrEtToKeN"});
}

}  // namespace
}  // namespace corvanta
