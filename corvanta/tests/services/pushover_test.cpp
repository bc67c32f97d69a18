#include "services/pushover.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "support/delivery.hpp"
#include "support/loopback.hpp"
#include <corvanta/system_machine.hpp>
#include "text/gzip.hpp"

namespace corvanta {
namespace {

using testing::http_response;
using testing::LoopbackServer;
using testing::ReceivedRequest;

// 64 hex characters that decrypt reads as a 32-byte key; the same text is passed unchanged in key=
// URLs.
constexpr std::string_view key_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(Pushover, UrlReading) {
  struct Case {
    const char* url;
    const char* expected;
    bool dropped = false;  // the invalid-target warning was recorded
  };
  // Devices come from path segments and from the to list, which splits on commas and semicolons,
  // and they are sorted; a leading # or %23 marks a group instead. With no target given, the
  // devices are ALL_DEVICES, and invalid names are dropped with a warning, leaving the list empty.
  // Emergency priority defaults the interval to 900 and expire to 3600; interval must be at least
  // 30 and expire must lie within 0 to 10800. An uppercase key is rejected, while a lowercase one
  // padded with spaces is trimmed and accepted. e2ee only turns off for an explicit no.
  const Case cases[] = {
      {"pover://user@token",
       "Pushover { token: \"***\", user_key: \"***\", devices: [\"ALL_DEVICES\"], groups: [], priority: 0, sound: "
       "\"pushover\", url: None, url_title: None, emergency: None, encryption_key: None, e2ee: true }"},
      {"pover://user@token/phone/#Ops/%23dev?to=tablet,phone%3Blaptop",
       "Pushover { token: \"***\", user_key: \"***\", devices: [\"laptop\", \"phone\", \"tablet\"], groups: [\"Ops\", "
       "\"dev\"], priority: 0, sound: \"pushover\", url: None, url_title: None, emergency: None, encryption_key: None, "
       "e2ee: true }"},
      {"pover://u@t/abcdefghijklmnopqrstuvwxyz/a.b",
       "Pushover { token: \"***\", user_key: \"***\", devices: [], groups: [], priority: 0, sound: \"pushover\", url: "
       "None, url_title: None, emergency: None, encryption_key: None, e2ee: true }",
       true},
      {"pover://u@t?priority=emergency&sound=bike&url=https%3A%2F%2Fx&url_title=",
       "Pushover { token: \"***\", user_key: \"***\", devices: [\"ALL_DEVICES\"], groups: [], priority: 2, sound: "
       "\"bike\", url: Some(\"https://x\"), url_title: None, emergency: Some((900, 3600)), encryption_key: None, "
       "e2ee: true }"},
      {"pover://u@t?priority=2&interval=abc&expire=0", "emergency: Some((900, 0))"},
      {"pover://u@t?priority=2&interval=29", "Pushover: the emergency interval must be at least 30 seconds"},
      {"pover://u@t?priority=2&expire=10801", "Pushover: expire must reside in the range of 0 to 10800 seconds"},
      {"pover://u@t?priority=2&expire=-1", "Pushover: expire must reside in the range of 0 to 10800 seconds"},
      {"pover://u@t?priority=1&interval=5", "priority: 1, sound"},
      {"pover://u@t?priority=High", "priority: 0,"},
      {"pover://u@t?priority=-2x", "priority: -2,"},
      {"pover://u@t?priority=19", "priority: 1,"},
      {"pover://u@t?priority=urgent", "priority: 0,"},
      {"pover://u@t?priority=low", "priority: -2,"},
      {"pover://u@t?key=000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "Pushover: the encryption key must be exactly 64 hex characters"},
      {"pover://u@t?key=%20000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f%20",
       "encryption_key: Some(\"***\"), e2ee: true"},
      {"pover://u@t?e2ee=no", "e2ee: false"},
      {"pover://u@t?e2ee=maybe", "e2ee: true"},
      {"pover://u@t?e2ee=", "e2ee: true"},
      {"pover://token", "Pushover: an invalid Pushover User Key was specified"},
      {"pover://user@", "Pushover: an invalid Pushover Access Token was specified"},
  };
  for (const Case& c : cases) {
    const testing::Parsed parsed = testing::parse_and_describe(parse_pushover_url, c.url);
    // The expected text may be any part of the description or error message.
    EXPECT_NE(parsed.text.find(c.expected), std::string::npos) << c.url << "\n" << parsed.text;
    EXPECT_EQ(parsed.warned("Pushover: dropped invalid target"), c.dropped) << c.url;
  }
}

TEST(Pushover, RendersHtmlToItsTagsAndMarkdownAsEscapedText) {
  const auto url = parse_common_url_options("pover://u@t", false);
  const auto service = parse_pushover_url(*url);
  ASSERT_TRUE(service);
  const Service& pushover = **service;
  // Plain text needs no rendering. HTML is mapped onto a small tag set: headings become bold,
  // paragraph breaks become <br>, em becomes i, and other tags are dropped but their text is kept.
  EXPECT_EQ(pushover.render_body("x", BodyFormat::Text), std::nullopt);
  EXPECT_EQ(pushover.render_body("<h1>T</h1><p>a <em>b</em> <span>c</span></p>", BodyFormat::Html),
            "<b>T</b><br>a <i>b</i> c");
  // Markdown is not converted; its text is HTML-escaped, and a script tag is escaped whole rather
  // than removed.
  EXPECT_EQ(pushover.render_body("*a* <b>", BodyFormat::Markdown), "*a* &lt;b&gt;");
  EXPECT_EQ(pushover.render_body("<script>x</script>", BodyFormat::Html), "&lt;script&gt;x&lt;/script&gt;");
  EXPECT_TRUE(pushover.split_after_render());
}

// A TLS server standing in for the API host.
struct FakeApi : testing::ServiceStandIn {
  explicit FakeApi(LoopbackServer::Handler handler) : ServiceStandIn(std::move(handler)) {
    take_host(pushover_api_host);
  }
};

// Later duplicate field names overwrite earlier ones.
std::map<std::string, std::string> fields_of(const ReceivedRequest& request) {
  std::map<std::string, std::string> fields;
  for (auto& [name, value] : testing::form_fields(request.body)) fields[name] = value;
  return fields;
}

TEST(Pushover, PostsOneFormPerDevicesAndGroupAndRetriesOnlyTheFailedOne) {
  // Counts requests for the ops group so that only the first one gets a 500.
  int posts = 0;
  FakeApi api([&posts](testing::ServerConnection& connection) {
    while (const auto request = connection.read_request()) {
      const bool group = request->body.find("user=ops") != std::string::npos;
      connection.write(http_response(group && posts++ == 0 ? 500 : 200));
    }
  });
  const NotifyMessage message{.title = "", .body = "3 files <b>ok</b>", .notify_type = NotifyType::Success};
  // Phone and tablet share one request to the account's user key, while the ops group gets its own
  // request with user=ops and no device. That group request fails once and retry=1 resends it,
  // which makes three requests.
  const auto delivery = api.send("pover://ukey@tok/phone/tablet/%23ops?priority=2&retry=1&wait=0", message);
  ASSERT_EQ(delivery.summary(), "ok");
  const auto requests = api.server.requests();
  ASSERT_EQ(requests.size(), 3U);
  const ReceivedRequest& account = requests[0];
  EXPECT_EQ(account.method, "POST");
  EXPECT_EQ(account.target, "/1/messages.json");
  EXPECT_EQ(account.header("authorization"), std::nullopt) << "the token goes in the form only";
  EXPECT_EQ(account.header("user-agent"), "Corvanta");
  EXPECT_EQ(account.header("content-type"), "application/x-www-form-urlencoded");
  // The empty title is replaced by the application name, emergency priority 2 adds retry 900 and
  // expire 3600, and the body is sent as given.
  EXPECT_EQ(testing::form_fields(account.body),
            (std::vector<std::pair<std::string, std::string>>{{"token", "tok"},
                                                              {"priority", "2"},
                                                              {"title", "Corvanta Notifications"},
                                                              {"message", "3 files <b>ok</b>"},
                                                              {"sound", "pushover"},
                                                              {"retry", "900"},
                                                              {"expire", "3600"},
                                                              {"user", "ukey"},
                                                              {"device", "phone,tablet"}}));
  EXPECT_EQ(fields_of(requests[1])["user"], "ops");
  EXPECT_EQ(fields_of(requests[1]).count("device"), 0U);
  EXPECT_EQ(requests[2].body, requests[1].body);

  // This message's paragraphs are turned into a <br> break and the html field is set.
  const NotifyMessage html{.title = "T", .body = "<p>a</p><p>b</p>", .body_format = 1};
  const auto sent = fields_of(api.accepted("pover://ukey@tok", html));
  EXPECT_EQ(sent.at("message"), "a<br>b");
  EXPECT_EQ(sent.at("html"), "1");
  EXPECT_EQ(sent.count("device"), 0U) << "no device: all of the account's devices";
}

TEST(Pushover, ImageAttachmentsGoAsMultipartOtherFilesAreLeftOut) {
  FakeApi api(testing::answer_all(http_response(200)));
  NotifyMessage message{.title = "T", .body = ""};
  message.attachments = {
      {.name = "a.png", .bytes = std::make_shared<const std::string>(5 * 1024 * 1024, 'p'), .mime_type = "image/png"},
      {.name = "b.pdf", .bytes = std::make_shared<const std::string>("%PDF"), .mime_type = "application/pdf"}};
  const auto delivery = api.send("pover://u@t", message);
  ASSERT_EQ(delivery.summary(), "ok");
  const auto requests = api.server.requests();
  ASSERT_EQ(requests.size(), 2U);
  // With an empty body, the image's name becomes the message; the file part comes last, after the
  // text fields.
  const auto first = testing::multipart_parts(requests[0].body);
  ASSERT_EQ(first.size(), 7U) << "no device field: all of the account's devices";
  EXPECT_EQ(first[2].first, "Content-Disposition: form-data; name=\"title\"");
  EXPECT_EQ(first[2].second, "T");
  EXPECT_EQ(first[3].second, "a.png");
  EXPECT_EQ(first[4].second, "pushover");
  EXPECT_EQ(first[6].first, "Content-Disposition: form-data; name=\"attachment\"; filename=\"a.png\"");
  EXPECT_EQ(first[6].second.size(), 5U * 1024 * 1024);
  // The PDF is not attached. Instead, a separate plain form request carries its name as the
  // message, with an empty title and sound none, and a warning is recorded.
  const auto second = fields_of(requests[1]);
  EXPECT_EQ(second.at("message"), "b.pdf");
  EXPECT_EQ(second.at("title"), "");
  EXPECT_EQ(second.at("sound"), "none");
  const auto warnings = delivery.warnings();
  EXPECT_NE(std::ranges::find(warnings,
                              "Pushover: left out an attachment of type \"application/pdf\": only images "
                              "are sent"),
            warnings.end());

  // One byte over the limit rejects the whole delivery as an invalid message.
  message.attachments.front().bytes = std::make_shared<const std::string>(5 * 1024 * 1024 + 1, 'p');
  EXPECT_EQ(api.send("pover://u@t", message).summary(),
            "pover:// (Pushover) account: invalid message: Pushover attachment size exceeds the limit");
}

// Undoes pushover_encrypt_text: checks the tag, decrypts, removes the padding and reads the
// GZIP member's stored blocks, checking its CRC-32 and length.
std::string decrypt(std::string_view text) {
  // Base64 decodes to fewer bytes than its text, so the text's length is enough room.
  std::string sealed(text.size(), '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(sealed.data()),
                               reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padding characters as decoded zero bytes, so each '=' is subtracted.
  length -= static_cast<int>(std::ranges::count(text, '='));
  sealed.resize(static_cast<std::size_t>(length));
  // The layout is a 16-byte IV, whole 16-byte cipher blocks, then a 32-byte HMAC tag.
  EXPECT_EQ((sealed.size() - 48) % 16, 0U);
  std::string key;
  // Turns each pair of hex digits into one key byte.
  for (std::size_t i = 0; i < key_hex.size(); i += 2)
    key += static_cast<char>(std::stoi(std::string(key_hex.substr(i, 2)), nullptr, 16));
  unsigned char tag[32];
  unsigned int tag_length = 0;
  // The tag covers everything before it (the IV and the ciphertext) and is keyed with the same key
  // that AES uses.
  HMAC(EVP_sha256(), key.data(), 32, reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size() - 32, tag,
       &tag_length);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(tag), 32),
            std::string_view(sealed).substr(sealed.size() - 32));
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  std::string plain(sealed.size(), '\0');
  int written = 0;
  int last = 0;
  // The first 16 bytes of sealed serve as the IV.
  EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(sealed.data()));
  EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &written,
                    reinterpret_cast<const unsigned char*>(sealed.data() + 16), static_cast<int>(sealed.size() - 48));
  // The final step checks and strips the block padding; it fails on a wrong key or bad padding.
  EXPECT_EQ(EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + written, &last), 1);
  EVP_CIPHER_CTX_free(context);
  plain.resize(static_cast<std::size_t>(written + last));

  EXPECT_EQ(plain.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10));
  std::string out;
  std::size_t at = 10;
  // Each stored block starts with a byte whose value 1 marks the last block, followed by a 16-bit
  // little-endian length and its one's complement; a 5-byte text gives 01 05 00 FA FF and then the
  // 5 bytes.
  for (bool last_block = false; !last_block && at + 5 <= plain.size();) {
    last_block = plain[at] == 1;
    const std::size_t size =
        static_cast<unsigned char>(plain[at + 1]) | (static_cast<unsigned char>(plain[at + 2]) << 8);
    EXPECT_EQ(size ^ 0xFFFF, static_cast<std::size_t>(static_cast<unsigned char>(plain[at + 3]) |
                                                      (static_cast<unsigned char>(plain[at + 4]) << 8)));
    out += plain.substr(at + 5, size);
    at += 5 + size;
  }
  // Exactly eight bytes must remain after the blocks: the CRC-32 and then the length.
  EXPECT_EQ(at + 8, plain.size());
  // Reads a 32-bit little-endian word starting at from.
  const auto word = [&](std::size_t from) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(plain[from + static_cast<std::size_t>(i)]);
    return value;
  };
  EXPECT_EQ(word(at), crc32(out));
  EXPECT_EQ(word(at + 4), out.size());
  return out;
}

TEST(Pushover, EncryptedTextsDecryptAndHideTheAttachmentName) {
  FakeApi api(testing::answer_all(http_response(200)));
  NotifyMessage message{.title = "Backup done", .body = ""};
  message.attachments = {
      {.name = "secret-plan.png", .bytes = std::make_shared<const std::string>("\x89PNG"), .mime_type = "image/png"}};
  const std::string url = "pover://u@t?url=https%3A%2F%2Fexample.org&key=" + std::string(key_hex);
  ASSERT_EQ(api.send(url, message).summary(), "ok");
  ASSERT_EQ(api.send(url, message).summary(), "ok");
  const auto requests = api.server.requests();
  ASSERT_EQ(requests.size(), 2U);
  // The attachment's file name must not appear in clear anywhere in the body.
  EXPECT_EQ(requests[0].body.find("secret-plan"), std::string::npos);
  std::map<std::string, std::string> fields;
  for (const auto& [head, content] : testing::multipart_parts(requests[0].body)) {
    // Pulls the field name out of each part's Content-Disposition head.
    const std::size_t name = head.find("name=\"") + 6;
    fields[head.substr(name, head.find('"', name) - name)] = content;
  }
  EXPECT_EQ(decrypt(fields.at("title")), "Backup done");
  // With an empty body, the file name becomes the message and is encrypted like the title and the
  // URL.
  EXPECT_EQ(decrypt(fields.at("message")), "secret-plan.png");
  EXPECT_EQ(decrypt(fields.at("url")), "https://example.org");
  EXPECT_EQ(fields.at("encrypted"), "1");
  // Sound and token stay in clear.
  EXPECT_EQ(fields.at("sound"), "pushover");
  EXPECT_EQ(fields.at("token"), "t");
  EXPECT_NE(requests[1].body, requests[0].body) << "fresh vectors for every send";

  // An empty text still gives 32 bytes of ciphertext, because the GZIP header and trailer alone
  // exceed one block; with the 16-byte IV and the 32-byte tag that is 80 bytes, or 108 Base64
  // characters, and the +2 rounds the division up.
  const std::string empty = pushover_encrypt_text(std::string(32, 'k'), std::string(16, 'v'), "");
  EXPECT_EQ(empty.size(), 4 * ((16 + 32 + 32 + 2) / 3));

  const auto plain =
      fields_of(api.accepted("pover://u@t?e2ee=no&key=" + std::string(key_hex), {.title = "T", .body = "B"}));
  EXPECT_EQ(plain.at("message"), "B");
  EXPECT_EQ(plain.count("encrypted"), 0U);
}

TEST(Pushover, JudgesAnswers) {
  struct Case {
    std::string response;
    const char* summary;
    const char* kind;
  };
  // A 204 is a failure of unknown kind, a 401 gets a fixed text and counts as an auth failure, a
  // 429 with Retry-After is rate limited, and a 500 is transient.
  const Case cases[] = {
      {http_response(204), "pover:// (Pushover) account: HTTP 204", "unknown"},
      {http_response(401, "{}"), "pover:// (Pushover) account: HTTP 401: Unauthorized - Invalid Token.", "auth"},
      {http_response(429, "slow down", "Retry-After: 30\r\n"), "pover:// (Pushover) account: HTTP 429: slow down",
       "rate_limited"},
      {http_response(500, "oops"), "pover:// (Pushover) account: HTTP 500: oops", "transient"},
  };
  for (const Case& c : cases) {
    FakeApi api(testing::answer_all(c.response));
    const auto delivery = api.send("pover://u@t?retry=0", {.title = "T", .body = "B"});
    // Only the prefix is compared, because the summary may go on after it.
    EXPECT_TRUE(delivery.summary().starts_with(c.summary)) << delivery.summary();
    const Error& error = *delivery.outcomes.at(0).records.at(0).error;
    EXPECT_EQ(failure_kind_name(failure_retry_class(error).kind), c.kind) << c.summary;
    // Any rate-limited error must carry the 30-second Retry-After delay.
    if (const auto* limited = error.as<Error::RateLimited>()) {
      EXPECT_EQ(limited->retry_after, Duration::from_seconds(30));
    }
  }
}

}  // namespace
}  // namespace corvanta
