/*
 * Tests the Discord webhook service from several angles: URL parsing and its diagnostic text,
 * converting native webhook addresses, escaping emojis, the mention and colour helpers, building
 * payloads, batching attachments, handling rate limits and, against a loopback peer, the exact
 * bytes sent. Most tests build a DiscordRun, which sends one message through a FakeMachine. The
 * FakeMachine's responder answers each HTTP request and records every request and sleep, and the
 * assertions then read those records back. When there is text, the first request of a send carries
 * it as JSON, and later requests carry attachments as multipart forms with a payload_json part, so
 * request indices in the tests follow that order.
 */
#include "services/discord.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>

#include "services/discord_detail.hpp"
#include "support/chat_delivery.hpp"
#include "support/fake_machine.hpp"
#include "support/chat_peer.hpp"
#include "support/chat_run.hpp"

namespace corvanta {
namespace {

using nlohmann::json;
using testing::ChatDelivery;
using testing::fake_answer;
using testing::FakeMachine;
using testing::http_response;
using testing::ReceivedRequest;
using testing::shared_text;

constexpr std::string_view webhook = "https://discord.com/api/webhooks/123/tok";
// Prefix that discord_mentions puts before the mention line; expected content strings are built
// with it.
const std::string pointing = "\xF0\x9F\x91\x89 ";

// A bare body with no title, type or attachments; tests copy it and add attachments where needed.
const NotifyMessage plain_message{.body = "Hello"};

// Each URL must either be refused with a message starting "Discord:" or parse, with the expected
// text found somewhere in describe(), where secrets show as "***".
TEST(DiscordUrl, OptionsAndTheirDefaults) {
  struct Case {
    const char* url;
    const char* expected;  // the error's end, or a part of the diagnostic text
  };
  // The first case pins every default. Later ones show that flags of 0 or empty mean None, that
  // botname overrides the user part, and that emojis=no turns escaping on. They also show that
  // ping values are split on commas and spaces, de-duplicated and sorted, and that a relative
  // template path, a drive-letter file URL or an ftp URL is refused.
  const Case cases[] = {
      {"discord://123/abc",
       "webhook_id: \"***\", webhook_token: \"***\", user: None, tts: false, avatar: true, footer: false, "
       "footer_logo: true, include_image: false, fields: true, avatar_url: None, href: None, thread: None, flags: "
       "None, ping: [], template: None, tokens: [], batch: true, use_embeds: false, escape_emojis: false"},
      {"discord://Bot%20Name@123/abc", "user: Some(\"Bot Name\")"},
      {"discord://Bot@123/abc?botname=Other", "user: Some(\"Other\")"},
      {"discord://123", "Discord: an invalid Discord Webhook Token was specified"},
      {"discord://abc/def", "notify_url: \"https://discord.com/api/webhooks\""},
      {"discord://123/abc?flags=4096", "flags: Some(4096)"},
      {"discord://123/abc?flags=0", "flags: None"},
      {"discord://123/abc?flags=", "flags: None"},
      {"discord://123/abc?flags=-1", "Discord: an invalid flags setting was specified"},
      {"discord://123/abc?flags=x", "Discord: an invalid flags setting was specified"},
      {"discord://123/abc?format=markdown", "use_embeds: true"},
      {"discord://123/abc?url=https://x.io", "href: Some(\"https://x.io\")"},
      {"discord://123/abc?url=https://x.io", "use_embeds: true"},
      {"discord://123/abc?href=https://x.io", "use_embeds: false"},
      {"discord://123/abc?thread=", "thread: None, flags: None"},
      {"discord://123/abc?thread=", "use_embeds: true"},
      {"discord://123/abc?ping=b,a%20a", "ping: [\"a\", \"b\"]"},
      {"discord://123/abc?template=https://x.io/t.json", "template: Some(Remote)"},
      {"discord://123/abc?template=file:///t/t.json?x=1", "template: Some(File(***))"},
      {"discord://123/abc?template=ftp://x", "Discord: the template specified could not be loaded"},
      {"discord://123/abc?template=file://C:/t.json?x=1", "Discord: the template specified could not be loaded"},
      {"discord://123/abc?template=t.json", "Discord: the template specified could not be loaded"},
      {"discord://123/abc?avatar=", "avatar: false"},
      {"discord://123/abc?emojis=no", "escape_emojis: true"},
      {"discord://123/abc?image=yes&footer=yes&tts=1&batch=no&fields=no&footer_logo=off",
       "tts: true, avatar: true, footer: true, footer_logo: false, include_image: true, fields: false"},
      {"https://discord.com/api/webhooks/123/a_b-C", "webhook_id: \"***\""},
  };
  for (const Case& c : cases) {
    ChatDelivery delivery(std::make_shared<FakeMachine>(), c.url);
    // A leading "Discord:" marks a case whose URL must be refused, so no describe() check applies
    // to it.
    if (std::string_view(c.expected).starts_with("Discord:")) {
      EXPECT_TRUE(delivery.refused_with(c.expected)) << c.url;
      continue;
    }
    // ASSERT ends the whole test on a parse failure rather than searching the describe() text of a
    // delivery that was not read.
    ASSERT_TRUE(delivery.read_cleanly()) << c.url;
    EXPECT_NE(delivery.describe().find(c.expected), std::string::npos) << c.url << ": " << delivery.describe();
  }
}

TEST(DiscordUrl, NativeAddresses) {
  // Scheme and host match regardless of case, and discordapp.com and http are accepted too. A
  // non-numeric id, an empty query after "?" or another host yields no URL.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"HTTPS://DISCORD.COM/api/webhooks/123/a_b-C", "discord://123/a_b-C/"},
      {"https://discordapp.com/api/webhooks/123/tok/?thread_id=5", "discord://123/tok/?thread_id=5"},
      {"http://discord.com/api/webhooks/123/tok?x", "discord://123/tok/?x"},
      {"https://discord.com/api/webhooks/12a/tok", std::nullopt},
      {"https://discord.com/api/webhooks/123/tok/?", std::nullopt},
      {"https://example.com/api/webhooks/123/tok", std::nullopt},
  };
  for (const auto& [text, url] : cases) EXPECT_EQ(discord_native_url(text), url) << text;
}

// Shortcodes such as :smile:, :+1: and :-_: get a backslash before their opening colon, while
// ":Smile:" is left alone. Code spans, angle-bracket tokens, URLs and colons that are already
// escaped are not touched.
TEST(DiscordText, EmojiShortcodesAreEscaped) {
  // In "a:b:c" only the first colon pair forms a shortcode, so there is one escape. A lone
  // backtick with no closer protects nothing, yet "```:x:``" is expected unchanged. An unclosed
  // "<" or a URL ended by a space does not shield what follows, and multibyte UTF-8 before a
  // shortcode passes through.
  const std::pair<const char*, const char*> cases[] = {
      {":smile: and :tada:", "\\:smile: and \\:tada:"},
      {":Smile:", ":Smile:"},
      {"a:b:c", "a\\:b:c"},
      {"x :+1: :-_: y", "x \\:+1: \\:-_: y"},
      {"`:smile:` and ``a :x: b``", "`:smile:` and ``a :x: b``"},
      {"```:x:``", "```:x:``"},
      {"` :x:", "` \\:x:"},
      {"<:smile:123> <@1> <a :x:", "<:smile:123> <@1> <a \\:x:"},
      {"https://x.io/:smile:/y :z:", "https://x.io/:smile:/y \\:z:"},
      {"http:// :a:", "http:// \\:a:"},
      {"\\:smile: \\", "\\:smile: \\"},
      {"caf\xC3\xA9 :ok:", "caf\xC3\xA9 \\:ok:"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_discord_emojis(text), escaped) << text;
}

// discord_mentions turns ping entries into a content line and a matching allowed_mentions object.
// Entries that are not mentions, such as "B" or a bare "123", add nothing, and with none left the
// result is an empty object.
TEST(DiscordText, MentionsAndColours) {
  EXPECT_EQ(detail::discord_mentions({"B", "@123"}),
            json({{"allowed_mentions", {{"parse", json::array()}, {"roles", json::array()}, {"users", {"123"}}}},
                  {"content", pointing + "<@123>"}}));
  // Repeated @everyone collapses into one and comes before role mentions in the content, and the
  // test expects nothing from the <@!7> form.
  EXPECT_EQ(detail::discord_mentions({"<@&55> @everyone <@!7> @everyone"}).at("content"),
            pointing + "@everyone <@&55>");
  // @everyone is allowed through parse rather than a list, while the role id goes into roles
  // without its <@& wrapper.
  EXPECT_EQ(detail::discord_mentions({"<@&55> @everyone"}).at("allowed_mentions"),
            json({{"parse", {"everyone"}}, {"roles", {"55"}}, {"users", json::array()}}));
  // The same user mention twice in one entry yields one <@1>, and @Here keeps its letter case.
  EXPECT_EQ(detail::discord_mentions({"hi <@1> and <@1>", "@Here"}).at("content"), pointing + "@Here <@1>");
  EXPECT_EQ(detail::discord_mentions({"123"}), json::object());

  // asset_color_int reads the Info colour as hex after '#': "#3AA3E3" gives 58*65536 + 163*256 +
  // 227 = 3801088 + 41728 + 227 = 3843043. A doubled '#' or a '+' sign still parses, while empty,
  // non-hex or sign-only text, or a value above 0xFFFFFFFF, gives 0.
  const std::pair<const char*, std::uint32_t> colours[] = {
      {"#3AA3E3", 3843043}, {"", 0},           {"#+ff", 255}, {"##ff", 255},
      {"#xyz", 0},          {"#1FFFFFFFF", 0}, {"#+", 0},     {"#FFFFFFFF", 4294967295U}};
  for (const auto& [text, value] : colours) {
    // Only slot 0 is set, and the expected values show that the Info lookup reads it.
    Asset asset;
    asset.html_colors[0] = text;
    EXPECT_EQ(asset_color_int(asset, NotifyType::Info), value) << text;
  }
}

// Sends `message` to `url`; every request is accepted unless `respond` says otherwise.
struct DiscordRun : testing::ChatRun {
  // The default responder answers 204 to every request; files supplies contents by path, as the
  // Templates test does for /t/d.json.
  DiscordRun(
      std::string_view url, const NotifyMessage& message,
      Responder respond = [](const HttpRequest&) { return fake_answer(204); },
      std::map<std::string, std::string> files = {})
      : ChatRun(url, message, std::move(respond), std::move(files)) {}

  // The "payload_json" of a multipart request.
  json payload_json(std::size_t index) const {
    // form(index) is the body of the index-th recorded request, which must be multipart and hold a
    // payload_json part.
    const std::string& form = this->form(index);
    const std::string_view marker = "name=\"payload_json\"\r\n\r\n";
    // The JSON starts right after the part's blank line and ends before the CRLF that opens the
    // next boundary line.
    const std::size_t start = form.find(marker) + marker.size();
    return json::parse(form.substr(start, form.find("\r\n--", start) - start));
  }
};

TEST(DiscordPayload, ContentEmbedsAndMentions) {
  const DiscordRun hello("discord://123/tok", plain_message);
  EXPECT_EQ(testing::failure_text(hello.outcomes), "ok");
  // With the avatar on by default, the Info image is sent as avatar_url; there is no title, so
  // content is just the body.
  EXPECT_EQ(*hello.machine->requests[0].body,
            R"({"avatar_url":"https://img.example/info-256x256.png","content":"Hello","tts":false})");
  EXPECT_EQ(hello.machine->requests[0].url, std::string(webhook) + "?wait=true") << "wait is a query parameter";
  EXPECT_EQ(hello.machine->requests[0].headers,
            (std::vector<Header>{{"User-Agent", "Quarrytide"}, {"Content-Type", "application/json; charset=utf-8"}}));

  const NotifyMessage titled{.title = "T", .body = "B"};
  // Title and body are joined with CRLF, and avatar=no drops avatar_url.
  EXPECT_EQ(DiscordRun("discord://123/tok?avatar=no", titled).body(0),
            json::parse(R"({"content":"T\r\nB","tts":false})"));
  // A ping is appended to content straight after the text, behind the prefix, and allows only that
  // user to be mentioned.
  EXPECT_EQ(DiscordRun("discord://123/tok?avatar=no&ping=%40123", titled).body(0),
            json({{"allowed_mentions", {{"parse", json::array()}, {"roles", json::array()}, {"users", {"123"}}}},
                  {"content", "T\r\nB" + pointing + "<@123>"},
                  {"tts", false}}));
  // Without '@', "123" is no mention, so no allowed_mentions is sent.
  EXPECT_FALSE(DiscordRun("discord://123/tok?ping=123", titled).body(0).contains("allowed_mentions"));
  // botname sets username, tts=yes sets tts, and a nonzero flags value is passed through as a
  // number.
  EXPECT_EQ(
      DiscordRun("discord://123/tok?avatar_url=https://a.io/x.png&tts=yes&flags=4096&botname=Bot", titled).body(0),
      json::parse(
          R"({"avatar_url":"https://a.io/x.png","content":"T\r\nB","flags":4096,"tts":true,"username":"Bot"})"));

  const NotifyMessage mentions{.title = "T", .body = "hi <@1> and <@1>", .notify_type = NotifyType::Warning};
  // With format=markdown the text moves into an embed, and content keeps only the mention line,
  // with one <@1> for the two in the body. The embed also gets the Warning colour, the url, a
  // footer with logo and the 256-pixel Warning image as thumbnail.
  const json embedded =
      DiscordRun("discord://123/tok?format=markdown&avatar=no&url=https://x.io&footer=yes&image=yes", mentions).body(0);
  EXPECT_EQ(
      embedded,
      json::parse(R"({"allowed_mentions":{"parse":[],"roles":[],"users":["1"]},"content":")" + pointing +
                  R"(<@1>","embeds":[{"author":{"name":"Quarrytide","url":"https://github.com/quarrytide/quarrytide"},)"
                  R"("color":13291305,"description":"hi <@1> and <@1>","footer":{"icon_url":)"
                  R"("https://raw.githubusercontent.com/quarrytide/quarrytide/main/assets/corvanta-logo.png",)"
                  R"("text":"Corvanta Notifications"},"thumbnail":{"height":256,"url":)"
                  R"("https://img.example/warning-256x256.png","width":256},"title":"T","url":"https://x.io"}],)"
                  R"("tts":false})"));
}

TEST(DiscordPayload, FieldsFromHeadings) {
  // Text before the first heading becomes the description with its leading newline trimmed. Each
  // heading's lines become a field value in a code fence, with CRLF turned into LF, and an empty
  // section gets a bare fence without the md tag.
  const NotifyMessage sections{.body = "\nintro\n## A\nline1\r\nline2\n## B"};
  const json embed = DiscordRun("discord://123/tok?format=markdown", sections).body(0).at("embeds").at(0);
  EXPECT_EQ(embed.at("description"), "intro");
  EXPECT_EQ(embed.at("fields"),
            json::parse(R"([{"name":"A","value":"```md\nline1\nline2\n```"},{"name":"B","value":"```\n```"}])"));

  NotifyMessage many{.body = "top"};
  // Twenty-three "# Hn" headings make 23 fields, which are sent as 10, 10 and 3 over three
  // requests.
  for (int i = 1; i <= 23; ++i) many.body += fmt::format("\n# H{}\nv{}", i, i);
  const DiscordRun run("discord://123/tok?format=markdown", many);
  ASSERT_EQ(run.machine->requests.size(), 3U);
  const std::vector<std::pair<std::size_t, std::string>> expected{{10, "H1"}, {10, "H11"}, {3, "H21"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const json embed_i = run.body(i).at("embeds").at(0);
    EXPECT_EQ(embed_i.at("fields").size(), expected[i].first);
    EXPECT_EQ(embed_i.at("fields").at(0).at("name"), expected[i].second);
    // Only the first piece carries the description, but every piece repeats the author.
    EXPECT_EQ(embed_i.contains("description"), i == 0);
    EXPECT_TRUE(embed_i.contains("author"));
  }

  // A 300-character heading and an 1100-character section both exceed the field limits.
  NotifyMessage long_field{.body = "# " + std::string(300, 'n') + "\n" + std::string(1100, 'v')};
  const DiscordRun cut("discord://123/tok?format=markdown", long_field);
  const json field = cut.body(0).at("embeds").at(0).at("fields").at(0);
  EXPECT_EQ(field.at("name"), std::string(256, 'n'));
  // The value is cut to 1014 characters so that the 6-character "```md\n" opening and the
  // 4-character "\n```" closing bring it to 6 + 1014 + 4 = 1024.
  EXPECT_EQ(field.at("value"), "```md\n" + std::string(1014, 'v') + "\n```");
  // Each cut adds a warning to the outcome instead of failing the send.
  EXPECT_EQ(cut.outcomes[0].warnings,
            (std::vector<std::string>{"Discord: a field name was cut to its first 256 characters",
                                      "Discord: a field value was cut to its first 1014 characters"}));
}

// A template file supplies the JSON payload with {{token}} placeholders, and a bad template fails
// the send before any request goes out.
TEST(DiscordPayload, Templates) {
  const NotifyMessage quoted{.title = "T", .body = "say \"hi\"", .notify_type = NotifyType::Success};
  struct Case {
    const char* label;
    std::string text;
    const char* outcome;  // "ok" or the failure's end
  };
  // The URL's :team, :app_title and :APP_TITLE define tokens, and names are case-sensitive, so {{
  // APP_TITLE }} becomes Y, {{ App_Body }} is undefined, and spaces inside the braces are allowed.
  // An empty template and one over 35000 bytes both count as not accessible.
  const Case cases[] = {
      {"filled",
       R"({"content":"{{app_body}}","embeds":[{"title":"{{ APP_TITLE }} {{app_color_int}} {{team}}"}],"username":"X"})",
       "ok"},
      {"empty embeds", R"({"embeds":[]})",
       "service error: Discord template must contain a non-empty 'content' string or a non-empty 'embeds' list"},
      {"an embed that is no object", R"({"embeds":[1]})",
       "service error: Discord template contains an embed entry that is not a JSON object"},
      {"not JSON", "{", "service error: Discord template contains invalid JSON"},
      {"a list", "[]", "service error: Discord template must be a JSON object"},
      {"a name of another case", R"({"content":"{{ App_Body }}"})",
       "service error: Discord template template token App_Body is not defined"},
      {"empty", "", "service error: Discord template could not be accessed"},
      {"too large", std::string(35001, ' '), "service error: Discord template could not be accessed"},
      {"not UTF-8", "\xff", "service error: Discord template could not be read"},
  };
  for (const Case& c : cases) {
    NotifyMessage message = quoted;
    // The attachment forces a second, multipart request, which shows what of the template carries
    // over to file requests.
    message.attachments = {{.name = "a.txt", .bytes = shared_text("a"), .mime_type = "text/plain"}};
    const DiscordRun run("discord://123/tok?template=/t/d.json&:team=ops&:app_title=X&:APP_TITLE=Y", message,
                         [](const HttpRequest&) { return fake_answer(204); }, {{"/t/d.json", c.text}});
    const std::string text = testing::failure_text(run.outcomes);
    if (std::string_view(c.outcome) == "ok") {
      EXPECT_EQ(text, "ok") << c.label;
      ASSERT_EQ(run.machine->requests.size(), 2U) << c.label;
      // The body's quotes survive inside the filled JSON, and 3842871 below is the Success colour
      // as an integer.
      EXPECT_EQ(run.body(0).at("content"), quoted.body);
      EXPECT_EQ(run.body(0).at("embeds").at(0).at("title"), "Y 3842871 ops");
      EXPECT_EQ(run.body(0).at("username"), "X");
      // The file request keeps the template's username beside avatar_url and tts, but carries no
      // content or embeds.
      EXPECT_EQ(
          run.payload_json(1),
          json::parse(
              R"({"avatar_url":"https://img.example/success-256x256.png","tts":false,"username":"X"})"));
    } else {
      EXPECT_TRUE(text.ends_with(c.outcome)) << c.label << ": " << text;
      // A template that fails to load or check stops the send before any request.
      EXPECT_TRUE(run.machine->requests.empty()) << c.label;
    }
  }
  // A remote template parses from the URL but is refused as unsupported when sending.
  const DiscordRun remote("discord://123/tok?template=https://x.io/t.json", quoted);
  EXPECT_EQ(testing::failure_text(remote.outcomes),
            "discord:// (Discord): unsupported: Discord: remote templates are not supported");
}

// Lists the multipart part names that start with files[, each followed by a space. at + 6 skips
// the six characters of name=" so a part named files[0] yields "files[0] ".
std::string multipart_files(const std::string& form) {
  std::string names;
  for (std::size_t at = form.find("name=\"files["); at != std::string::npos; at = form.find("name=\"files[", at + 1)) {
    names += form.substr(at + 6, form.find('"', at + 6) - at - 6) + " ";
  }
  return names;
}

// The text goes in its own JSON request, and the attachments follow in multipart requests of at
// most ten files each, or one each with batch=no. Sizes of 20+5 MiB still share a request, while
// 20+6 MiB are split.
TEST(DiscordDelivery, AttachmentBatches) {
  struct Case {
    const char* label;
    const char* url;
    std::vector<std::size_t> sizes;
    std::vector<std::string> requests;  // "json", or the file parts of a multipart request
  };
  const std::size_t mib = 1024 * 1024;
  const Case cases[] = {
      {"three together", "discord://123/tok", {1, 1, 1}, {"json", "files[0] files[1] files[2] "}},
      {"one by one", "discord://123/tok?batch=no", {1, 1, 1}, {"json", "files[0] ", "files[0] ", "files[0] "}},
      {"ten and two",
       "discord://123/tok",
       std::vector<std::size_t>(12, 1),
       {"json", "files[0] files[1] files[2] files[3] files[4] files[5] files[6] files[7] files[8] files[9] ",
        "files[0] files[1] "}},
      {"20 and 6 MiB", "discord://123/tok", {20 * mib, 6 * mib}, {"json", "files[0] ", "files[0] "}},
      {"20 and 5 MiB", "discord://123/tok", {20 * mib, 5 * mib}, {"json", "files[0] files[1] "}},
  };
  for (const Case& c : cases) {
    NotifyMessage message = plain_message;
    // Attachments get empty names and filler bytes of the given size; part names restart at
    // files[0] in each request.
    for (std::size_t size : c.sizes) {
      message.attachments.push_back(
          {.name = "", .bytes = shared_text(std::string(size, 'x')), .mime_type = "text/plain"});
    }
    const DiscordRun run(c.url, message);
    EXPECT_EQ(testing::failure_text(run.outcomes), "ok") << c.label;
    std::vector<std::string> requests;
    for (const HttpRequest& request : run.machine->requests) {
      // A body starting with '{' is the JSON text request, and any other is multipart and reduced
      // to its file part names.
      requests.push_back(request.body->starts_with("{") ? "json" : multipart_files(*request.body));
    }
    EXPECT_EQ(requests, c.requests) << c.label;
  }

  // With an empty body no JSON request is sent, so the single request is the multipart one.
  NotifyMessage files_only{.body = "",
                           .attachments = {{.name = "a.txt", .bytes = shared_text("A"), .mime_type = "text/plain"}}};
  const DiscordRun run("discord://123/tok?thread=77&ping=%40everyone", files_only);
  ASSERT_EQ(run.machine->requests.size(), 1U);
  // thread=77 is sent as a thread_id query parameter after wait=true.
  EXPECT_EQ(run.machine->requests[0].url, std::string(webhook) + "?wait=true&thread_id=77");
  // The payload_json has neither content nor allowed_mentions, so the @everyone ping is not sent
  // along with files.
  EXPECT_EQ(run.payload_json(0),
            json::parse(R"({"avatar_url":"https://img.example/info-256x256.png","tts":false})"));
  // The file part carries the attachment's name and MIME type, then its bytes.
  EXPECT_NE(run.machine->requests[0].body->find(
                "name=\"files[0]\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nA\r\n"),
            std::string::npos);
}

TEST(DiscordDelivery, RateLimitHeadersAndAnswers) {
  // The first answer says no requests remain until the reset, and every later one is a plain 204.
  // calls counts the answers, so the wait falls between the text request and the attachment
  // request.
  const auto limited_after_first = [](std::string reset) {
    return [reset, calls = 0](const HttpRequest&) mutable {
      if (calls++ > 0) return fake_answer(204);
      return fake_answer(204, "", {{"x-ratelimit-remaining", "0"}, {"X-RateLimit-Reset", reset}});
    };
  };
  NotifyMessage two = plain_message;
  two.attachments = {{.name = "a", .bytes = shared_text("a"), .mime_type = "text/plain"}};

  const DiscordRun waits("discord://123/tok", two, limited_after_first("1700000010"));
  EXPECT_EQ(testing::failure_text(waits.outcomes), "ok");
  // A reset of 1700000010 gives a 20 s sleep, and the 1010 s wait below for 1700001000 agrees, so
  // the fake clock reads 1699999990 s.
  EXPECT_EQ(waits.machine->sleeps, (std::vector<Duration>{Duration::from_seconds(20)}));

  const DiscordRun fraction("discord://123/tok", two, limited_after_first(" 1700000010.250 "));
  // Surrounding spaces are ignored, and the .250 fraction is kept in the sleep.
  EXPECT_EQ(fraction.machine->sleeps, (std::vector<Duration>{{20, 250'000'000}}));

  const DiscordRun unread("discord://123/tok", two, limited_after_first("soon"));
  // A reset that is not a number causes no sleep.
  EXPECT_TRUE(unread.machine->sleeps.empty());

  // A reset far away is not slept through: the piece fails with the server's delay.
  const DiscordRun far("discord://123/tok", two, limited_after_first("1700001000"));
  EXPECT_TRUE(far.machine->sleeps.empty());
  // Only the text request is sent; the attachment request never goes out.
  EXPECT_EQ(far.machine->requests.size(), 1U);
  EXPECT_EQ(testing::rate_limit_wait(far.outcomes), Duration::from_seconds(1010));

  struct Case {
    const char* label;
    std::vector<HttpResult> answers;
    std::size_t requests;
    std::string outcome;
    std::optional<Duration> wait;
  };
  // Answers are fed in order. The 2 s default applies when a 429 gives no retry_after in its body
  // and no Retry-After or reset header. In the reset case, 13 = 1700000005 - (1699999990 + 2),
  // because the first 429's 2 s sleep has moved the clock.
  const Case cases[] = {
      {"a 429 is tried once more", {fake_answer(429), fake_answer(204), fake_answer(204)}, 3, "ok", std::nullopt},
      {"a second 429 fails, waiting a default", {fake_answer(429), fake_answer(429, "slow")}, 2, "HTTP 429: slow",
       Duration::from_seconds(2)},
      {"a second 429 asks in its reply",
       {fake_answer(429), fake_answer(429, R"({"message":"slow","retry_after":64.5,"global":false})")},
       2,
       R"(HTTP 429: {"message":"slow","retry_after":64.5,"global":false})",
       Duration{64, 500'000'000}},
      {"a second 429 with Retry-After",
       {fake_answer(429), fake_answer(429, "slow", {{"Retry-After", "30"}})},
       2,
       "HTTP 429: slow",
       Duration::from_seconds(30)},
      {"a second 429 with a reset ahead (after the first one's default wait of 2 s)",
       {fake_answer(429),
        fake_answer(429, "slow", {{"X-RateLimit-Remaining", "1"}, {"X-RateLimit-Reset", "1700000005"}})},
       2,
       "HTTP 429: slow",
       Duration::from_seconds(13)},
      {"a 400 stops the piece",
       {fake_answer(400, R"({"message": "Invalid Form Body"})")},
       1,
       R"(HTTP 400: {"message": "Invalid Form Body"})",
       std::nullopt},
      {"a 503 with Retry-After",
       {fake_answer(503, "busy", {{"Retry-After", "30"}})},
       1,
       "HTTP 503: busy",
       Duration::from_seconds(30)},
  };
  for (const Case& c : cases) {
    std::size_t next = 0;
    // next walks the case's answers, and at() throws if the service asks for more answers than the
    // case lists.
    const DiscordRun run("discord://123/tok", two, [&](const HttpRequest&) { return c.answers.at(next++); });
    EXPECT_EQ(run.machine->requests.size(), c.requests) << c.label;
    EXPECT_TRUE(testing::failure_text(run.outcomes).ends_with(c.outcome))
        << c.label << ": " << testing::failure_text(run.outcomes);
    EXPECT_EQ(testing::rate_limit_wait(run.outcomes), c.wait) << c.label;
    if (c.requests > 1) {
      // The resend after a 429 repeats the first request byte for byte.
      EXPECT_EQ(*run.machine->requests[0].body, *run.machine->requests[1].body) << c.label;
    }
  }

  // A 429 without a rate-limit header waits what its reply asks, or a default, before the resend.
  for (const auto& [reply, wait] : {std::pair{std::string(R"({"retry_after":1.5})"), Duration{1, 500'000'000}},
                                    std::pair{std::string("{}"), Duration::from_seconds(2)}}) {
    std::size_t next = 0;
    // The third answer serves the attachment request that follows the successful resend.
    const std::vector<HttpResult> answers{fake_answer(429, reply), fake_answer(204), fake_answer(204)};
    const DiscordRun run("discord://123/tok", two, [&](const HttpRequest&) { return answers.at(next++); });
    EXPECT_EQ(testing::failure_text(run.outcomes), "ok");
    EXPECT_EQ(run.machine->sleeps, std::vector<Duration>{wait}) << reply;
  }
}

// ---- a real peer on loopback ----

const std::vector<std::string> discord_hosts{std::string(discord_web_host)};

// Sends a native webhook URL to a real HTTP peer and checks the exact request line, headers and
// bodies of the JSON and multipart requests.
TEST(DiscordPeer, JsonThenMultipart) {
  testing::ServicePeer peer(discord_hosts, [](const ReceivedRequest&) { return http_response(204); });
  NotifyMessage message = plain_message;
  message.attachments = {{.name = "log.txt", .bytes = shared_text("hello"), .mime_type = "text/plain"}};
  EXPECT_EQ(peer.send("https://discordapp.com/api/webhooks/555/t0k-en?avatar=no", message), "ok");
  const auto requests = peer.server.requests();
  ASSERT_EQ(requests.size(), 2U);
  for (const ReceivedRequest& request : requests) {
    EXPECT_EQ(request.method, "POST");
    // The id and token from the native URL form the path, and wait=true is the only query.
    EXPECT_EQ(request.target, "/api/webhooks/555/t0k-en?wait=true");
    EXPECT_EQ(request.header("user-agent"), "Quarrytide");
  }
  EXPECT_EQ(requests[0].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].body, R"({"content":"Hello","tts":false})");
  // The boundary starts after 30 characters, the length of "multipart/form-data; boundary=".
  const std::string boundary = requests[1].header("content-type")->substr(30);
  EXPECT_EQ(requests[1].header("content-type"), "multipart/form-data; boundary=" + boundary);
  // The form holds a payload_json part, which has only tts because of avatar=no, then one files[0]
  // part, and ends with the boundary followed by "--".
  EXPECT_EQ(requests[1].body, "--" + boundary +
                                  "\r\nContent-Disposition: form-data; name=\"payload_json\"\r\n\r\n"
                                  R"({"tts":false})"
                                  "\r\n--" +
                                  boundary +
                                  "\r\nContent-Disposition: form-data; name=\"files[0]\"; filename=\"log.txt\"\r\n"
                                  "Content-Type: text/plain\r\n\r\nhello\r\n--" +
                                  boundary + "--\r\n");
}

TEST(DiscordPeer, FailuresRetriesAndSplitMessages) {
  // A 429 with Retry-After is resent once within the piece after the 12 s wait, so two requests
  // reach the peer.
  const testing::PeerFailure cases[] = {
      {"429 with Retry-After, tried once more", http_response(429, "{}", "Retry-After: 12\r\n"), "", 2,
       Duration::from_seconds(12)},
  };
  testing::expect_peer_failures(discord_hosts, "discord://555/tok", plain_message, cases);
  testing::expect_split_pieces_once(discord_hosts, "discord://555/tok?overflow=split&retry=2", plain_message, 1500,
                                    http_response(204));
}

// Neither the webhook id nor its token may appear in any text the send produces, even with a
// retry.
TEST(DiscordPeer, SecretsStayOutOfEveryText) {
  testing::expect_secrets_hidden(discord_hosts, "discord://990077/SeCrEtHoOk?retry=1", plain_message,
                                 {"990077", "SeCrEtHoOk"});
}

}  // namespace
}  // namespace corvanta
