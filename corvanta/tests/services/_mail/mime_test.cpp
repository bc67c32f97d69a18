#include "services/_mail/mime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <corvanta/asset.hpp>
#include "support/fake_env.hpp"
#include <corvanta/url.hpp>

namespace corvanta {
namespace {

// The fake environment's random bytes are all 0xAB and its clock reads 14 November 2023, 22:13:20.
const std::string boundary = "=============corvantaabababababababababababab==";
const std::string message_id = "<abababababababababababababababab";
const std::string dated = "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n";

Email email_of(std::string_view url) {
  auto email = parse_email_url(*parse_common_url_options(url, false));
  EXPECT_TRUE(email) << fmt_notify_error(email.error());
  return *email;
}

std::shared_ptr<const std::string> bytes(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

std::vector<MailEnvelope> build(const Email& email, std::string body, BodyFormat format,
                                std::vector<AttachmentData> attachments = {}, std::string title = "Backup done") {
  auto env = std::make_shared<testing::FakeEnv>();
  env->set_unix_seconds(1'700'000'000);
  SendContext context{.asset = default_app_identity(), .env = env};
  PieceContext piece{.title = std::move(title), .body = std::move(body), .format = format};
  return mime_build(email, piece, attachments, context);
}

TEST(MimeBuild, PlainText) {
  const auto envelopes = build(email_of("mailto://bot:pw@example.org?to=ops@example.org"), "3 files\nAll good.", BodyFormat::Text);
  ASSERT_EQ(envelopes.size(), 1U);
  EXPECT_EQ(envelopes[0].sender, "bot@example.org");
  EXPECT_EQ(envelopes[0].recipients, std::vector<std::string>{"ops@example.org"});
  EXPECT_EQ(envelopes[0].message,
            "X-Application: Corvanta\r\nSubject: Backup done\r\nFrom: Corvanta <bot@example.org>\r\n"
            "To: ops@example.org\r\nMessage-ID: " + message_id + "@example.org>\r\n" + dated +
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\n3 files\r\nAll good.");
}

TEST(MimeBuild, HtmlAlternative) {
  const auto envelopes = build(email_of("mailto://bot:pw@example.org?to=ops@example.org"),
                               "<p>Backup <b>done</b></p><p>3 files</p>", BodyFormat::Html);
  ASSERT_EQ(envelopes.size(), 1U);
  const std::string& message = envelopes[0].message;
  EXPECT_EQ(message.substr(message.find("MIME-Version")),
            "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n"
            "--" + boundary + "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\nBackup done\r\n\r\n3 files\r\n"
            "--" + boundary + "\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>Backup <b>done</b></p><p>3 files</p>\r\n"
            "--" + boundary + "--");
}

TEST(MimeBuild, InlineImagesMakeARelatedRoot) {
  const std::vector<AttachmentData> files{{"chart 1.png", "image/png", bytes("PNG")},
                                          {"photo.jpg", "IMAGE/JPEG", bytes("JPG")},
                                          {"report.pdf", "application/pdf", bytes("PDF")},
                                          {"file004.dat", "", bytes("?")}};
  const auto envelopes = build(email_of("mailto://bot:pw@example.org?to=ops@example.org&inline=yes"),
                               "<p>see <img src=\"cid:chart%201.png\"></p>", BodyFormat::Html, files);
  const std::string& message = envelopes.at(0).message;
  const std::string html = "<p>see <img src=3D\"cid:chart%201.png\"></p><br/><img src=3D\"cid:photo.jpg\">";
  EXPECT_EQ(message.substr(message.find("MIME-Version")),
            "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"" + boundary + "\"\r\n\r\n"
            "--" + boundary + "\r\nContent-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n"
            "--" + boundary + "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\nsee\r\n"
            "--" + boundary + "\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + html + "\r\n"
            "--" + boundary + "--\r\n"
            "--" + boundary + "\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: inline; filename=\"chart 1.png\"\r\nContent-ID: <chart%201.png>\r\n\r\nUE5H\r\n"
            "--" + boundary + "\r\nContent-Type: IMAGE/JPEG\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: inline; filename=\"photo.jpg\"\r\nContent-ID: <photo.jpg>\r\n\r\nSlBH\r\n"
            "--" + boundary + "\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\nUERG\r\n"
            "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"file004.dat\"\r\n\r\nPw==\r\n"
            "--" + boundary + "--");
}

TEST(MimeBuild, TextWithImagesIsMixedWithPlaceholders) {
  const std::vector<AttachmentData> files{{"a.png", "image/png", bytes("A")}, {"log.txt", "text/plain", bytes("L")}};
  const Email email = email_of("mailto://bot:pw@example.org?to=ops@example.org&inline=yes");
  const auto envelopes = build(email, "done", BodyFormat::Text, files);
  const std::string& message = envelopes.at(0).message;
  EXPECT_NE(message.find("Content-Type: multipart/mixed;"), std::string::npos);
  EXPECT_NE(message.find("\r\n\r\ndone\r\n[Image: a.png]\r\n--"), std::string::npos) << message;
  EXPECT_NE(message.find("Content-Disposition: attachment; filename=\"a.png\""), std::string::npos);
  // Without inline images the HTML is left as it is and every file is an ordinary attachment.
  const auto plain = build(email_of("mailto://bot:pw@example.org?to=ops@example.org"), "<p>x</p>", BodyFormat::Html, files);
  EXPECT_NE(plain.at(0).message.find("Content-Type: multipart/mixed;"), std::string::npos);
  EXPECT_EQ(plain.at(0).message.find("<img"), std::string::npos);
  // A reference to any attached file makes it inline.
  const std::vector<AttachmentData> pdf{{"report.pdf", "application/pdf", bytes("P")}};
  const auto referenced = build(email_of("mailto://bot:pw@example.org?to=ops@example.org&inline=yes"),
                                "<a href=\"cid:report.pdf\">report</a>", BodyFormat::Html, pdf);
  EXPECT_NE(referenced.at(0).message.find("Content-Type: multipart/related;"), std::string::npos);
  EXPECT_NE(referenced.at(0).message.find("Content-Disposition: inline; filename=\"report.pdf\"\r\nContent-ID: <report.pdf>"),
            std::string::npos);
}

TEST(MimeBuild, OneMessagePerTargetWithItsCcAndBcc) {
  const auto envelopes = build(
      email_of("mailto://bot:pw@example.org/a@x.org/Bee%20<b@x.org>/c@x.org?cc=b@x.org,C%20See%20<c@x.org>,d@x.org"
               "&bcc=d@x.org,e@x.org&reply=r@x.org"),
      "x", BodyFormat::Text);
  ASSERT_EQ(envelopes.size(), 3U);
  const std::vector<std::vector<std::string>> recipients{{"a@x.org", "b@x.org", "c@x.org", "d@x.org", "e@x.org"},
                                                         {"b@x.org", "c@x.org", "d@x.org", "e@x.org"},
                                                         {"c@x.org", "b@x.org", "d@x.org", "e@x.org"}};
  const std::vector<std::string> to_lines{"To: a@x.org\r\n", "To: Bee <b@x.org>\r\n", "To: c@x.org\r\n"};
  const std::vector<std::string> cc_lines{"Cc: b@x.org,C See <c@x.org>\r\n", "Cc: C See <c@x.org>\r\n", "Cc: b@x.org\r\n"};
  for (std::size_t i = 0; i < envelopes.size(); ++i) {
    const std::string& message = envelopes[i].message;
    EXPECT_EQ(envelopes[i].recipients, recipients[i]) << i;
    EXPECT_NE(message.find(to_lines[i]), std::string::npos) << message;
    EXPECT_NE(message.find(dated + cc_lines[i] + "Reply-To: r@x.org\r\nMIME-Version"), std::string::npos) << message;
    EXPECT_EQ(message.find("Bcc"), std::string::npos);
    EXPECT_EQ(message.find("e@x.org"), std::string::npos);
  }
  // A target that is the only Cc address gets no Cc header at all.
  const auto alone = build(email_of("mailto://bot:pw@example.org/a@x.org?cc=a@x.org"), "x", BodyFormat::Text);
  EXPECT_EQ(alone.at(0).message.find("Cc:"), std::string::npos);
}

TEST(MimeBuild, HeadersFromTheUrlAndTheTitle) {
  const Email email = email_of(
      "mailto://bot:pw@example.org?to=ops@example.org&+X-Application=Backup&+Autocrypt=one&+AUTOCRYPT=two"
      "&+Bad%20Name%3A=v&+%3A=dropped&+X-Note=a%0D%0ABcc:%20x@y.org&+Subject=custom");
  const auto envelopes = build(email, "x", BodyFormat::Text, {}, "  Backup\tfailed \n now ");
  const std::string& message = envelopes.at(0).message;
  EXPECT_TRUE(message.starts_with("X-Application: Backup\r\nAutocrypt: one\r\nBadName: v\r\n"
                                  "X-Note: a  Bcc: x@y.org\r\nSubject: custom\r\nSubject: Backup failed now\r\n"))
      << message;
  EXPECT_EQ(message.find("AUTOCRYPT"), std::string::npos);
}

TEST(MimeBuild, MessageIdHost) {
  struct Case {
    const char* url;
    const char* host;
  };
  for (const Case& c : {Case{"mailto://bot:pw@example.org?to=ops@x.org", "@example.org>"},
                        Case{"mailto://bot:pw@example.org?smtp=mail.example.net", "@mail.example.net>"},
                        Case{"mailto://ops%40x.org?from=bot@example.org", "@example.org>"}}) {
    const auto envelopes = build(email_of(c.url), "x", BodyFormat::Text);
    EXPECT_NE(envelopes.at(0).message.find(message_id + c.host), std::string::npos) << c.url;
  }
}

}  // namespace
}  // namespace corvanta
