#include "services/_mail/email.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>

#include "logging.hpp"
#include <corvanta/notify.hpp>
#include <corvanta/outcome.hpp>
#include "services/_mail/mime.hpp"
#include "support/delivery.hpp"
#include "support/fake_machine.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"
#include "support/scripted_transport.hpp"
#include "support/smtp_peer.hpp"
#include "support/temp_folder.hpp"
#include "text/base64.hpp"
#include <corvanta/system_machine.hpp>
#include <corvanta/url.hpp>

namespace corvanta {
namespace {

using testing::SmtpPeer;
using testing::SmtpPeerOptions;

// One send to a URL that must be usable.
testing::Delivery deliver(const std::shared_ptr<Machine>& machine, const std::string& url, const NotifyMessage& message) {
  auto out = testing::deliver_with(machine, url, message);
  EXPECT_TRUE(out.url_errors.empty()) << (out.url_errors.empty() ? "" : fmt_notify_error(out.url_errors[0]));
  return out;
}

std::shared_ptr<const std::string> bytes(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

const NotifyMessage short_message{.title = "Backup done", .body = "3 files", .body_format = 0};

TEST(EmailDelivery, RefusedBeforeAnyLookUpOrConnection) {
  struct Case {
    const char* url;
    const char* failure;
  };
  for (const Case& c : {Case{"mailto://bob:pw@example.org?to=nobody&pgp=sign",
                             "mailto:// (E-Mail): invalid message: there are no Email recipients to notify"},
                        Case{"mailto://bob:pw@example.org?pgp=sign&pgppub=https://keys.example.org/k.asc",
                             "mailto:// (E-Mail): unsupported: PGP needs the `pgp` feature"},
                        Case{"mailto://bob:pw@example.org?wkd=yes&pgpprv=/keys/prv.asc",
                             "mailto:// (E-Mail): unsupported: PGP needs the `pgp` feature"}}) {
    auto machine = std::make_shared<testing::FakeMachine>();
    EXPECT_EQ(deliver(machine, c.url, short_message).summary(), c.failure) << c.url;
    EXPECT_TRUE(machine->calls.empty()) << c.url << ": " << machine->calls.at(0).what;
  }
}

TEST(EmailDelivery, ConnectionFollowsTheSecureMode) {
  struct Case {
    const char* url;
    const char* address;
    bool tls_at_once;
  };
  for (const Case& c : {Case{"mailtos://bob:pw@example.org?mode=ssl", "example.org:465", true},
                        Case{"mailtos://bob:pw@example.org", "example.org:587", false},
                        Case{"mailto://bob:pw@[::1]:2525?from=bot@example.org", "[::1]:2525", false}}) {
    auto machine = std::make_shared<testing::FakeMachine>();
    EXPECT_NE(deliver(machine, c.url, short_message).summary(), "ok");
    ASSERT_FALSE(machine->connects.empty()) << c.url;
    const ConnectRequest& request = machine->connects.front();
    EXPECT_EQ(request.address, c.address);
    EXPECT_EQ(request.tls_at_once, c.tls_at_once) << c.url;
    EXPECT_EQ(request.connect_timeout, Duration::from_seconds(15));
    EXPECT_EQ(request.read_timeout, Duration::from_seconds(15));
    EXPECT_TRUE(request.verify);
  }
}

TEST(EmailDelivery, EveryTargetInOneConversation) {
  auto machine = std::make_shared<testing::FakeMachine>();
  machine->files["/logs/run.log"] = "log text";
  auto transport = std::make_shared<testing::ScriptedTransport>(std::deque<std::string>{
      "220 hi\r\n", "250 mx\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 ok\r\n", "250 ok\r\n", "550 no\r\n",
      "250 reset\r\n", "221 bye\r\n"});
  machine->connector = [&](const ConnectRequest&) { return std::shared_ptr<ExchangeTransport>(transport); };
  NotifyMessage message = short_message;
  message.attachments = {{.name = "run.log", .path = "/logs/run.log", .mime_type = "text/plain"}};
  const auto delivery = deliver(machine, "mailto://bot@example.org/a@x.org/b@x.org", message);
  EXPECT_EQ(delivery.summary(), "mailto:// (E-Mail): service error: SMTP server refused all 1 recipient(s)");
  EXPECT_EQ(machine->calls.front().what, "file 1 /logs/run.log");
  const std::string& written = transport->written;
  EXPECT_NE(written.find("RCPT TO:<a@x.org>\r\nDATA\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("Content-Disposition: attachment; filename=\"run.log\"\r\n\r\nbG9nIHRleHQ=\r\n"),
            std::string::npos);
  EXPECT_TRUE(written.ends_with("MAIL FROM:<bot@example.org>\r\nRCPT TO:<b@x.org>\r\nRSET\r\nQUIT\r\n")) << written;
}

// ---- A real server ----

// The fake machine fixes the clock and the random bytes, so the test can build the very messages
// the delivery sends; its connections are the system's.
std::shared_ptr<testing::FakeMachine> real_network() {
  auto machine = std::make_shared<testing::FakeMachine>();
  machine->connector = [system = std::make_shared<SystemMachine>(Agent{})](const ConnectRequest& request) {
    return system->tcp_connect(request);
  };
  return machine;
}

std::string with_port(std::string url, const SmtpPeer& peer) {
  url.replace(url.find("{port}"), 6, std::to_string(peer.port()));
  return url;
}

std::string binary_bytes() {
  std::string out;
  for (int i = 0; i < 256; ++i) out += static_cast<char>(i);
  return out;
}

const NotifyMessage full_message{
    .title = "Backup ✓ done for Zoë",
    .body = "Backup of home\n.\n..\n.x\nnon-ASCII: Zoë ✓",
    .attachments = {{.name = "report.bin", .bytes = bytes(binary_bytes()), .mime_type = "application/octet-stream"}},
    .body_format = 0};

// The envelopes that the delivery of `message` to `url` builds.
std::vector<MailEnvelope> expected_envelopes(const std::string& url, const NotifyMessage& message) {
  const auto email = parse_email_url(*parse_common_url_options(url, false));
  EXPECT_TRUE(email);
  std::vector<AttachmentData> files;
  for (const Attachment& attachment : message.attachments) {
    files.push_back({attachment.name, attachment.mime_type.value_or(""), attachment.bytes});
  }
  auto env = std::make_shared<testing::FakeEnv>();
  env->set_unix_seconds(1'700'000'000);
  const PieceContext piece{.title = message.title, .body = message.body, .format = BodyFormat::Text};
  return mime_build(*email, piece, files, SendContext{.asset = default_app_identity(), .env = env});
}

void expect_received(const SmtpPeer& peer, const MailEnvelope& sent, std::size_t number) {
  const std::string base = std::to_string(number);
  EXPECT_EQ(peer.file(base + ".eml"), sent.message + "\r\n");
  const auto summary = nlohmann::json::parse(peer.file(base + ".json"));
  EXPECT_EQ(summary["from"], sent.sender);
  EXPECT_EQ(summary["to"].get<std::vector<std::string>>(), sent.recipients);
}

TEST(EmailDelivery, PlainServerReceivesExactlyWhatWasBuilt) {
  SmtpPeer peer;
  const std::string url =
      with_port("mailto://127.0.0.1:{port}?from=bot@example.org&to=ops@example.org&cc=cc@example.org"
                "&bcc=hidden@example.org",
                peer);
  const auto delivery = deliver(real_network(), url, full_message);
  ASSERT_EQ(delivery.summary(), "ok");
  const auto sent = expected_envelopes(url, full_message);
  ASSERT_EQ(sent.size(), 1U);
  expect_received(peer, sent[0], 0);
  const auto summary = nlohmann::json::parse(peer.file("0.json"));
  EXPECT_EQ(summary["subject"], full_message.title);
  EXPECT_EQ(summary["texts"], nlohmann::json::array({full_message.body}));
  EXPECT_EQ(summary["attachments"], nlohmann::json::array({"report.bin"}));
  EXPECT_EQ(peer.file("0.att0"), binary_bytes());
  EXPECT_EQ(peer.log(), (std::vector<std::string>{"MAIL bot@example.org", "RCPT ops@example.org", "RCPT cc@example.org",
                                                  "RCPT hidden@example.org", "DATA 0"}));
}

TEST(EmailDelivery, StartTlsAndTlsFromTheFirstByteWithEachLogin) {
  const auto& certificates = testing::trusted_certificates();
  struct Case {
    const char* label;
    SmtpPeerOptions options;
    const char* url;
    const char* login;
  };
  for (const Case& c :
       {Case{"STARTTLS, PLAIN", {.starttls = &certificates, .login = "user:pw"},
             "mailtos://user:pw@127.0.0.1:{port}?from=bot@example.org&to=ops@example.org", "AUTH PLAIN user"},
        Case{"STARTTLS, LOGIN", {.starttls = &certificates, .login = "user:pw", .exclude = {"PLAIN"}},
             "mailtos://user:pw@127.0.0.1:{port}?from=bot@example.org&to=ops@example.org", "AUTH LOGIN user"},
        Case{"TLS from the first byte", {.smtps = &certificates, .login = "user:pw"},
             "mailtos://user:pw@127.0.0.1:{port}?mode=ssl&from=bot@example.org&to=a@x.org,b@x.org", "AUTH PLAIN user"}}) {
    SmtpPeer peer(c.options);
    const std::string url = with_port(c.url, peer);
    ASSERT_EQ(deliver(real_network(), url, full_message).summary(), "ok") << c.label;
    const auto sent = expected_envelopes(url, full_message);
    for (std::size_t i = 0; i < sent.size(); ++i) expect_received(peer, sent[i], i);
    EXPECT_EQ(peer.log().at(0), c.login) << c.label;
    EXPECT_EQ(nlohmann::json::parse(peer.file("0.json"))["subject"], full_message.title);
  }
}

TEST(EmailDelivery, WrongPasswordFailsWithoutShowingIt) {
  const auto& certificates = testing::trusted_certificates();
  SmtpPeer peer({.starttls = &certificates, .login = "user:right"});
  const testing::LogCapture log;
  const auto delivery =
      deliver(real_network(), with_port("mailtos://user:pw-marker@127.0.0.1:{port}?to=ops@example.org&from=b@x.org", peer),
              full_message);
  const std::string logged = log.texts();
  EXPECT_EQ(delivery.summary(),
            "mailtos:// (E-Mail): service error: SMTP authentication failed: 535 5.7.8 Authentication credentials invalid");
  EXPECT_EQ(peer.log(), (std::vector<std::string>{"AUTH PLAIN user", "AUTH LOGIN user"}));
  std::string texts = delivery.describe + "\n" + logged;
  for (const Outcome& outcome : delivery.outcomes) {
    for (const std::string& warning : outcome.warnings) texts += warning + "\n";
    for (const AttemptRecord& record : outcome.records) {
      if (record.error) texts += fmt_notify_error(*record.error) + "\n" + describe_error(*record.error) + "\n";
    }
  }
  EXPECT_NE(logged.find("SMTP > AUTH PLAIN ***"), std::string::npos) << logged;
  EXPECT_EQ(texts.find("marker"), std::string::npos) << texts;
}

// A server that quotes each command back in its refusal (as some do), AUTH included.
void echo_commands(testing::ServerConnection& connection) {
  connection.write("220 echo ESMTP\r\n");
  std::string pending;
  for (std::string more = connection.read_some(); !more.empty(); more = connection.read_some()) {
    pending += more;
    for (std::size_t end = pending.find("\r\n"); end != std::string::npos; end = pending.find("\r\n")) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 2);
      if (line.starts_with("EHLO")) connection.write("250-echo\r\n250 AUTH PLAIN LOGIN\r\n");
      else if (line == "QUIT") return connection.write("221 bye\r\n");
      else if (line.starts_with("AUTH LOGIN")) connection.write("334 UGFzc3dvcmQ6\r\n");
      else connection.write("535 5.7.8 refused: " + line + "\r\n");
    }
  }
}

TEST(EmailDelivery, ACommandQuotedBackShowsNoCredential) {
  testing::LoopbackServer server(echo_commands);
  const testing::LogCapture log;
  const auto delivery = deliver(real_network(),
                                "mailto://user:pw-marker@127.0.0.1:" + std::to_string(server.port()) +
                                    "?to=ops@example.org&from=b@x.org&mode=insecure",
                                full_message);
  std::string texts = delivery.summary() + "\n" + log.texts();
  for (const Outcome& outcome : delivery.outcomes) {
    for (const std::string& warning : outcome.warnings) texts += warning + "\n";
  }
  EXPECT_NE(texts.find("535 5.7.8 refused: AUTH PLAIN ***"), std::string::npos) << texts;
  for (const std::string& secret : {std::string("pw-marker"), base64_encode(std::string("\0user\0pw-marker", 15)),
                                   base64_encode("pw-marker")}) {
    EXPECT_EQ(texts.find(secret), std::string::npos) << secret << " in " << texts;
  }
}

// Answers EHLO with one continuation line at a time, each well inside the read time-out, until
// the client hangs up.
void drip_ehlo_reply(testing::ServerConnection& connection) {
  connection.write("220 drip ESMTP\r\n");
  if (connection.read_some().empty()) return;
  for (;;) {
    connection.write("250-x\r\n");
    pollfd hung_up{.fd = connection.socket(), .events = POLLIN, .revents = 0};
    if (::poll(&hung_up, 1, 100) != 0) return;
  }
}

TEST(EmailDelivery, AServerThatNeverFinishesItsReplyIsCutOffByTheConversationDeadline) {
  testing::LoopbackServer server(drip_ehlo_reply);
  const auto delivery = deliver(real_network(),
                                "mailto://127.0.0.1:" + std::to_string(server.port()) +
                                    "?to=ops@example.org&from=b@x.org&cto=0.2&rto=0.3",
                                full_message);
  EXPECT_NE(delivery.summary().find("timed out"), std::string::npos) << delivery.summary();
}

TEST(EmailDelivery, CertificateOfAnotherAuthority) {
  (void)testing::trusted_certificates();
  testing::TempFolder other;
  const auto foreign = testing::make_test_certificates(other.path);
  SmtpPeer peer({.starttls = &foreign});
  const std::string url = with_port("mailtos://127.0.0.1:{port}?from=bot@example.org&to=ops@example.org", peer);
  const auto refused = deliver(real_network(), url, full_message);
  EXPECT_NE(refused.summary().find("certificate verify failed"), std::string::npos) << refused.summary();
  EXPECT_TRUE(peer.log().empty());
  EXPECT_EQ(deliver(real_network(), url + "&verify=no", full_message).summary(), "ok");
  EXPECT_EQ(peer.log(), (std::vector<std::string>{"MAIL bot@example.org", "RCPT ops@example.org", "DATA 0"}));
}

TEST(EmailDelivery, CredentialsNeverCrossAnUnchosenPlainConnection) {
  SmtpPeer peer({.login = "user:pw", .auth_over_plain = true});
  const std::string url = with_port("mailto://user:pw@127.0.0.1:{port}?from=bot@example.org&to=ops@example.org", peer);
  EXPECT_EQ(deliver(real_network(), url, full_message).summary(),
            "mailto:// (E-Mail): E-Mail: refusing to send SMTP credentials over a plain connection "
            "(use mailtos or mode=insecure)");
  EXPECT_TRUE(peer.log().empty());
  ASSERT_EQ(deliver(real_network(), url + "&mode=insecure", full_message).summary(), "ok");
  EXPECT_EQ(peer.log().at(0), "AUTH PLAIN user");
}

TEST(EmailDelivery, LineBreaksInTextsAddNoCommandRecipientOrHeader) {
  SmtpPeer peer;
  NotifyMessage message = full_message;
  message.title = "Hi\r\nBcc: evil@example.org";
  const std::string url = with_port(
      "mailto://127.0.0.1:{port}?from=bot%40example.org%0D%0ARCPT%20TO%3A%3Cevil%40example.org%3E"
      "&name=Bot%0D%0ABcc%3A%20evil%40example.org&to=ops@example.org&+X-Note=a%0D%0ABcc%3A%20evil%40example.org",
      peer);
  ASSERT_EQ(deliver(real_network(), url, message).summary(), "ok");
  const auto log = peer.log();
  ASSERT_EQ(log.size(), 3U);
  EXPECT_TRUE(log[0].starts_with("MAIL "));
  EXPECT_EQ(log[1], "RCPT ops@example.org");
  const auto summary = nlohmann::json::parse(peer.file("0.json"));
  EXPECT_EQ(summary["headers"], nlohmann::json::array({"X-Application", "X-Note", "Subject", "From", "To", "Message-ID",
                                                       "Date", "MIME-Version", "Content-Type"}));
  EXPECT_EQ(summary["subject"], "Hi Bcc: evil@example.org");
}

}  // namespace
}  // namespace corvanta
