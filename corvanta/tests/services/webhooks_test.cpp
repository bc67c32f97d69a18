#include "services/webhooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <corvanta/notify.hpp>
#include <corvanta/outcome.hpp>
#include <corvanta/redact.hpp>
#include "support/delivery.hpp"
#include "support/loopback.hpp"
#include <corvanta/system_machine.hpp>
#include "text/base64.hpp"
#include <corvanta/url.hpp>
#include "warnings.hpp"

namespace corvanta {
namespace {

using testing::http_response;
using testing::LoopbackServer;
using testing::ReceivedRequest;

// Sends one message to `url` (with "{port}" filled in) through the system machine.
testing::Delivery deliver(const LoopbackServer& server, const std::string& url, const NotifyMessage& message) {
  return testing::deliver_with(std::make_shared<SystemMachine>(Agent{}), testing::with_port(url, server.port()),
                               message);
}

std::string summary(const testing::Delivery& delivery) { return delivery.summary(); }

std::shared_ptr<const std::string> bytes(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

const NotifyMessage done_message{.title = "Backup <done>", .body = "3 files\n\"ok\" & more", .notify_type = NotifyType::Success};

TEST(JsonWebhook, FailingServerIsTriedAgainThenReported) {
  LoopbackServer server(testing::answer_all(http_response(500)));
  const auto delivery = deliver(server, "json://127.0.0.1:{port}/hook?retry=2", done_message);
  EXPECT_EQ(server.requests().size(), 3U);
  EXPECT_EQ(summary(delivery), "json:// (JSON): HTTP 500 Internal server error.");
}

TEST(JsonWebhook, DocumentHeadersQueryAndAuthorisation) {
  LoopbackServer server(testing::answer_all(http_response(200)));
  NotifyMessage message = done_message;
  message.attachments = {{.name = "log.txt", .bytes = bytes("hi"), .mime_type = "text/plain"},
                         {.name = "", .bytes = bytes("x"), .mime_type = "application/octet-stream"}};
  const auto delivery =
      deliver(server, "json://bob:s%40cret@127.0.0.1:{port}/hook/x?-token=abc&+X-Key=k1&:title=subject&:extra=1",
              message);
  ASSERT_EQ(summary(delivery), "ok");
  const ReceivedRequest request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/hook/x?token=abc");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("x-key"), "k1");
  EXPECT_EQ(request.header("authorization"), "Basic Ym9iOnNAY3JldA==");
  EXPECT_EQ(request.body,
            R"({"attachments":[{"base64":"aGk=","filename":"log.txt","mimetype":"text/plain"},)"
            R"({"base64":"eA==","filename":"file002.dat","mimetype":"application/octet-stream"}],)"
            R"("extra":"1","message":"3 files\n\"ok\" & more","subject":"Backup <done>","type":"success","version":"1.0"})");
}

TEST(JsonWebhook, CredentialsHoldingAnAtSignGoOnlyToTheHostTheErrorsName) {
  LoopbackServer decoy(testing::answer_all(http_response(200)));
  LoopbackServer named(testing::answer_all(http_response(500)));
  const std::string url = "json://user:pa@127.0.0.1:" + std::to_string(decoy.port()) + "@localhost:{port}/x";
  const auto delivery = deliver(named, url, done_message);
  EXPECT_TRUE(decoy.requests().empty());
  ASSERT_EQ(named.requests().size(), 1U);
  const std::string password = "pa@127.0.0.1:" + std::to_string(decoy.port());
  EXPECT_EQ(named.requests()[0].header("authorization"), "Basic " + base64_encode("user:" + password));
  EXPECT_EQ(summary(delivery), "json:// (JSON): HTTP 500 Internal server error.");
  const std::string port = std::to_string(named.port());
  EXPECT_EQ(redact_url_for_log("json://user:pa@127.0.0.1:1@localhost:" + port + "/x"), "json://localhost:" + port + "/...");
}

TEST(JsonWebhook, UrlErrors) {
  struct Case {
    const char* url;
    const char* error;
  };
  for (const Case& c : {Case{"json://h:99999/", "JSON: an invalid hostname or port was specified"},
                        Case{"json://h/?method=fetch", "JSON: invalid method \"fetch\""},
                        Case{"form://h/?attach-as=*", "Form: invalid attach-as \"*\""},
                        Case{"xml://bad%20host/", "XML: an invalid hostname or port was specified"}}) {
    Notifier notifier = notifier_with_machine(std::make_shared<SystemMachine>(Agent{}));
    const auto errors = parse_url_list(notifier, c.url);
    ASSERT_EQ(errors.size(), 1U) << c.url;
    EXPECT_TRUE(fmt_notify_error(errors[0]).ends_with(c.error)) << fmt_notify_error(errors[0]);
  }
}

TEST(Webhooks, DebugTextsMaskSecrets) {
  const auto url = parse_common_url_options("jsons://bob:pw@h/hook?+Authorization=Bearer%20t0k&-token=abc", false);
  const auto service = parse_json_url(*url);
  ASSERT_TRUE(service);
  const std::string text = (*service)->describe();
  EXPECT_EQ(text.find("t0k"), std::string::npos) << text;
  EXPECT_EQ(text.find("abc"), std::string::npos) << text;
  EXPECT_EQ(text.find("pw"), std::string::npos) << text;
  EXPECT_NE(text.find("Authorization: ***"), std::string::npos) << text;
}

TEST(FormWebhook, AttachAsPatterns) {
  struct Case {
    const char* text;
    std::optional<AttachAs> expected;
  };
  for (const Case& c : {Case{"doc", AttachAs{"doc", false}}, Case{"doc*", AttachAs{"doc{}", true}},
                        Case{"*x", AttachAs{"{}x", true}}, Case{"a*b", AttachAs{"a{}b", true}},
                        Case{"*", std::nullopt}, Case{"doc*!trailing", AttachAs{"doc{}", true}}}) {
    EXPECT_EQ(parse_attach_as(c.text), c.expected) << c.text;
  }
}

TEST(FormWebhook, FieldsInBodyQueryOrMultipart) {
  LoopbackServer server(testing::answer_all(http_response(200)));
  ASSERT_EQ(summary(deliver(server, "form://127.0.0.1:{port}/f?-k=v&:title=subject&:foo=bar&:type=", done_message)), "ok");
  const auto posted = server.requests().at(0);
  EXPECT_EQ(posted.target, "/f?k=v");
  EXPECT_EQ(posted.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(posted.body, "version=1.0&subject=Backup+%3Cdone%3E&message=3+files%0A%22ok%22+%26+more&foo=bar");

  ASSERT_EQ(summary(deliver(server, "form://127.0.0.1:{port}/f?method=GET&-message=replaced", done_message)), "ok");
  const auto fetched = server.requests().at(1);
  EXPECT_EQ(fetched.method, "GET");
  EXPECT_EQ(fetched.target, "/f?version=1.0&title=Backup+%3Cdone%3E&type=success&message=replaced");
  EXPECT_TRUE(fetched.body.empty());

  NotifyMessage message = done_message;
  message.attachments = {{.name = "", .bytes = bytes("A"), .mime_type = "text/plain"},
                         {.name = "b.bin", .bytes = bytes("B"), .mime_type = "application/octet-stream"}};
  ASSERT_EQ(summary(deliver(server, "form://127.0.0.1:{port}/f?+Content-Type=text/plain", message)), "ok");
  const auto multipart = server.requests().at(2);
  EXPECT_TRUE(multipart.header("content-type")->starts_with("multipart/form-data; boundary="));
  EXPECT_NE(multipart.body.find("name=\"file01\"; filename=\"file001.dat\"\r\nContent-Type: text/plain\r\n\r\nA\r\n"),
            std::string::npos);
  EXPECT_NE(multipart.body.find("name=\"file02\"; filename=\"b.bin\""), std::string::npos);
  EXPECT_NE(multipart.body.find("name=\"type\"\r\n\r\nsuccess\r\n"), std::string::npos);
}

TEST(XmlWebhook, EnvelopeAsSent) {
  EXPECT_EQ(xml_envelope_template.size(), 273U);
  LoopbackServer server(testing::answer_all(http_response(200)));
  ASSERT_EQ(summary(deliver(server, "xml://127.0.0.1:{port}/soap?-token=abc", done_message)), "ok");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/soap");
  EXPECT_EQ(request.header("content-type"), "application/xml");
  EXPECT_EQ(request.body,
            "<?xml version='1.0' encoding='utf-8'?>\n<soapenv:Envelope\n"
            "    xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">\n    <soapenv:Body>\n"
            "        <Notification>\n"
            "            <Version>1.1</Version><Subject>Backup &lt;done&gt;</Subject>"
            "<Message>3 files\n&quot;ok&quot; &amp; more</Message><MessageType>success</MessageType>\n"
            "            \n       </Notification>\n    </soapenv:Body>\n</soapenv:Envelope>");
}

TEST(XmlWebhook, ElementNamesAreCheckedAndAttachmentsEscaped) {
  const auto url = parse_common_url_options(
      "xml://h/?:Subject=Title&:Title=foo&:my%20key=1&:!!!=1&:Message=a%3Cb&:Version=&:9lives=x", false);
  LoopbackServer server(testing::answer_all(http_response(200)));
  NotifyMessage message = done_message;
  message.attachments = {{.name = "a\"b.txt", .bytes = bytes("hi"), .mime_type = "text/plain"}};
  ASSERT_EQ(summary(deliver(server,
                            "xml://127.0.0.1:{port}/?:Subject=Title&:Title=foo&:my%20key=1&:!!!=1&:Message=a%3Cb"
                            "&:Version=&:9lives=x",
                            message)),
            "ok");
  const std::string body = server.requests().at(0).body;
  EXPECT_NE(body.find("<Message>3 files\n&quot;ok&quot; &amp; more</Message><MessageType>success</MessageType>"
                      "<Title>foo</Title><mykey>1</mykey>\n"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("<Version>"), std::string::npos);
  EXPECT_EQ(body.find("a<b"), std::string::npos);
  EXPECT_NE(body.find("<Attachments format=\"base64\"><Attachment filename=\"a&quot;b.txt\" mimetype=\"text/plain\">"
                      "aGk=</Attachment></Attachments>\n"),
            std::string::npos)
      << body;

  // Only the reading of the URL below may file the warnings.
  auto collector = std::make_shared<WarningCollector>();
  const WarningScope scope(collector);
  ASSERT_TRUE(parse_xml_url(*url));
  const auto warnings = collector->take();
  EXPECT_NE(std::ranges::find(warnings, "XML: ignoring invalid element name \"!!!\""), warnings.end());
  EXPECT_NE(std::ranges::find(warnings, "XML: ignoring invalid element name \"a<b\""), warnings.end());
  EXPECT_NE(std::ranges::find(warnings, "XML: ignoring invalid element name \"9lives\""), warnings.end());
}

}  // namespace
}  // namespace corvanta
