/*
 * Runs start_smtp_conversation against a scripted transport that hands back canned server reply
 * chunks in order and records every byte the client writes. Each test then compares those bytes
 * and a short result string with expected values. then() builds reply scripts by appending the
 * standard accepted tail for one envelope. check() runs a table of Case rows and labels each
 * failed expectation with its row. The cases cover reply parsing and its size limits, failures per
 * envelope and per recipient with RSET recovery, dot stuffing, STARTTLS upgrades, choice of AUTH
 * mechanism, and hiding of login data in trace logs.
 */
#include "services/_mail/smtp.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "logging.hpp"
#include "support/fake_machine.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_transport.hpp"

namespace corvanta {
namespace {

// Holds what one conversation left behind: the bytes the client wrote, and either "ok" or the
// formatted error.
struct Transcript {
  std::string written;
  std::string result;
};

// Uses a fresh transport and fake machine for each run. The result collapses to "ok" or to
// fmt_notify_error text, so cases compare plain strings. written is read after the conversation
// ends, so it includes the QUIT the cases expect even after failures.
Transcript converse(SmtpSettings settings, std::deque<std::string> chunks) {
  testing::ScriptedTransport transport(std::move(chunks));
  testing::FakeMachine machine;
  const auto result = start_smtp_conversation(transport, machine, std::move(settings));
  return {transport.written, result ? "ok" : fmt_notify_error(result.error())};
}

MailEnvelope envelope(std::vector<std::string> recipients, std::string message = "hi") {
  return {"a@x.org", std::move(recipients), std::move(message)};
}

SmtpSettings one_envelope() { return {.envelopes = {envelope({"b@x.org"})}}; }

// Defaults to SecureMode::Insecure so login cases run over the plain scripted connection unless a
// mode is passed.
SmtpSettings with_login(std::string user, std::string password, SecureMode mode = SecureMode::Insecure) {
  SmtpSettings settings = one_envelope();
  settings.user = std::move(user);
  settings.password = std::move(password);
  settings.mode = mode;
  return settings;
}

// The client's bytes after the greeting exchange for one_envelope(). MAIL FROM carries no SIZE
// parameter here, while the first reply case shows SIZE=2 added only when the EHLO reply
// advertises SIZE.
const std::string submitted = "MAIL FROM:<a@x.org>\r\nRCPT TO:<b@x.org>\r\nDATA\r\nhi\r\n.\r\nQUIT\r\n";
// One reply for each command in submitted, in order: MAIL, RCPT, DATA's 354, the reply after the
// terminating dot, and QUIT's 221. The greeting and the EHLO reply are not included and must come
// first.
const std::deque<std::string> accepted{"250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"};

// first supplies the greeting and EHLO replies. For example, then({"220 hi\r\n", "250 ok\r\n"})
// yields seven chunks, exactly enough for a full one-envelope exchange.
std::deque<std::string> then(std::deque<std::string> first, const std::deque<std::string>& rest = accepted) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// Used to build the oversized replies and long lines that probe the reply limits.
std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// label names the row in failure output; written and result are the expected Transcript.
struct Case {
  const char* label;
  SmtpSettings settings;
  std::deque<std::string> chunks;
  std::string written;
  std::string result;
};

// Settings and chunks are moved out of each row, so a row runs only once. EXPECT rather than
// ASSERT lets every row run even after an earlier row fails.
void check(std::vector<Case> cases) {
  for (Case& c : cases) {
    const Transcript seen = converse(std::move(c.settings), std::move(c.chunks));
    EXPECT_EQ(seen.written, c.written) << c.label;
    EXPECT_EQ(seen.result, c.result) << c.label;
  }
}

// The table shows 1000 continuation lines plus a final line accepted and 1001 refused. Five
// 60,000-byte lines exceed the size limit for a whole reply, and a 70,000-byte line without CRLF
// exceeds the limit for one line. A malformed line is quoted cut to 80 characters: one x plus 79
// two-byte é, so the cut counts characters, not bytes. A missing reply to QUIT still counts as
// success. Every failure before the transaction still writes QUIT.
TEST(SmtpConversation, Replies) {
  check({
      {"greeting split over reads, two text lines",
       one_envelope(),
       then({"22", "0-mail.example.org\r\n220 ready\r", "\n", "250-mail.example.org\r\n250-SIZE 1000\r\n250 8BITMIME\r\n"},
            {"250 ok\r\n250 ok\r\n", "354 go\r\n", "250 queued\r\n221 bye\r\n"}),
       "EHLO localhost\r\nMAIL FROM:<a@x.org> SIZE=2\r\nRCPT TO:<b@x.org>\r\nDATA\r\nhi\r\n.\r\nQUIT\r\n",
       "ok"},
      {"bare codes, EHLO refused, HELO", one_envelope(),
       then({"220\r\n", "502 no\r\n", "250 hello\r\n"}, {"250\r\n", "250\r\n", "354\r\n", "250\r\n", "221\r\n"}),
       "EHLO localhost\r\nHELO localhost\r\n" + submitted, "ok"},
      {"1000 continuation lines", one_envelope(),
       then({repeat("220-x\r\n", 1000) + "220 ok\r\n", "250 ok\r\n"}), "EHLO localhost\r\n" + submitted, "ok"},
      {"1001 continuation lines", one_envelope(), {repeat("220-x\r\n", 1001) + "220 ok\r\n"}, "QUIT\r\n",
       "transport error: SMTP reply too long"},
      {"lines of more bytes together than a reply may hold", one_envelope(),
       {repeat("220-" + repeat("x", 60'000) + "\r\n", 5) + "220 ok\r\n"}, "QUIT\r\n", "transport error: SMTP reply too long"},
      {"letters in the code", one_envelope(), {"22x hi\r\n"}, "QUIT\r\n", "transport error: malformed SMTP reply: 22x hi"},
      {"two characters", one_envelope(), {"22\r\n"}, "QUIT\r\n", "transport error: malformed SMTP reply: 22"},
      {"long malformed line", one_envelope(), {"x" + repeat("é", 100) + "\r\n"}, "QUIT\r\n",
       "transport error: malformed SMTP reply: x" + repeat("é", 79)},
      {"endless line", one_envelope(), {"220 " + repeat("x", 70'000)}, "QUIT\r\n",
       "transport error: SMTP reply line too long"},
      {"greeting refused", one_envelope(), {"554 go away\r\n"}, "QUIT\r\n", "service error: SMTP greeting failed: 554 go away"},
      {"closed before the greeting", one_envelope(), {}, "QUIT\r\n", "transport error: connection closed"},
      {"closed instead of the QUIT reply", one_envelope(),
       {"220 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n"},
       "EHLO localhost\r\n" + submitted, "ok"},
  });
}

// A refused recipient among others is reported by address and code, while the message still goes
// to the rest. When every recipient is refused, RSET is sent instead of DATA. A failed envelope
// does not stop later ones; the summary counts failures and quotes the first. In "submission
// refused, RSET lost" the second DATA gets 503, and RSET and QUIT are still written with no reply
// left in the script.
TEST(SmtpConversation, Envelopes) {
  SmtpSettings three{.envelopes = {envelope({"b@x.org"}), envelope({"c@x.org"}), envelope({"d@x.org"})}};
  SmtpSettings two{.envelopes = {envelope({"b@x.org"}), envelope({"c@x.org"})}};
  // Expected output: dots at the very start and after CRLF are doubled (.a becomes ..a, ..c
  // becomes ...c). The .d after a bare LF is left alone. A CRLF is added before the terminating
  // dot because the body does not end in one.
  SmtpSettings stuffed{.envelopes = {envelope({"b@x.org"}, ".a\r\nb\r\n..c\n.d")}};
  // The bare LF passes through, the dot after it is not doubled, and no extra CRLF is added
  // because the body already ends in one.
  SmtpSettings bare{.envelopes = {envelope({"b@x.org"}, "a\n.b\r\n")}};
  SmtpSettings recipients{.envelopes = {envelope({"b@x.org", "c@x.org", "d@x.org"})}};
  check({
      {"one of three recipients refused", recipients,
       {"220 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "550 no such user\r\n", "250 ok\r\n", "354 go\r\n",
        "250 queued\r\n", "221 bye\r\n"},
       "EHLO localhost\r\nMAIL FROM:<a@x.org>\r\nRCPT TO:<b@x.org>\r\nRCPT TO:<c@x.org>\r\nRCPT TO:<d@x.org>\r\n"
       "DATA\r\nhi\r\n.\r\nQUIT\r\n",
       "service error: SMTP recipients refused: c@x.org (550)"},
      {"every recipient refused", one_envelope(),
       {"220 hi\r\n", "250 ok\r\n", "250 ok\r\n", "550 no\r\n", "250 reset\r\n", "221 bye\r\n"},
       "EHLO localhost\r\nMAIL FROM:<a@x.org>\r\nRCPT TO:<b@x.org>\r\nRSET\r\nQUIT\r\n",
       "service error: SMTP server refused all 1 recipient(s)"},
      {"first of two refused at MAIL FROM", two,
       {"220 hi\r\n", "250 ok\r\n", "550 no\r\n", "250 reset\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 ok\r\n",
        "221 bye\r\n"},
       "EHLO localhost\r\nMAIL FROM:<a@x.org>\r\nRSET\r\nMAIL FROM:<a@x.org>\r\nRCPT TO:<c@x.org>\r\nDATA\r\nhi\r\n.\r\n"
       "QUIT\r\n",
       "service error: SMTP MAIL FROM failed: 550 no"},
      {"two of three fail", three,
       {"220 hi\r\n", "250 ok\r\n", "550 no\r\n", "250 reset\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
        "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "554 not now\r\n", "250 reset\r\n", "221 bye\r\n"},
       "EHLO localhost\r\nMAIL FROM:<a@x.org>\r\nRSET\r\nMAIL FROM:<a@x.org>\r\nRCPT TO:<c@x.org>\r\nDATA\r\nhi\r\n.\r\n"
       "MAIL FROM:<a@x.org>\r\nRCPT TO:<d@x.org>\r\nDATA\r\nRSET\r\nQUIT\r\n",
       "service error: 2 of 3 messages failed; first: service error: SMTP MAIL FROM failed: 550 no"},
      {"submission refused, RSET lost", two,
       {"220 hi\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "452 full\r\n", "250 ok\r\n",
        "250 ok\r\n", "503 no DATA\r\n"},
       "EHLO localhost\r\nMAIL FROM:<a@x.org>\r\nRCPT TO:<b@x.org>\r\nDATA\r\nhi\r\n.\r\nMAIL FROM:<a@x.org>\r\n"
       "RCPT TO:<c@x.org>\r\nDATA\r\nRSET\r\nQUIT\r\n",
       "service error: 2 of 2 messages failed; first: service error: SMTP message submission failed: 452 full"},
      {"dots doubled", stuffed, then({"220 hi\r\n", "250 ok\r\n"}),
       "EHLO localhost\r\nMAIL FROM:<a@x.org>\r\nRCPT TO:<b@x.org>\r\nDATA\r\n..a\r\nb\r\n...c\n.d\r\n.\r\nQUIT\r\n", "ok"},
      {"bare line feeds kept", bare, then({"220 hi\r\n", "250 ok\r\n"}),
       "EHLO localhost\r\nMAIL FROM:<a@x.org>\r\nRCPT TO:<b@x.org>\r\nDATA\r\na\n.b\r\n.\r\nQUIT\r\n", "ok"},
  });
}

// The transport marks the TLS upgrade with "[tls]" in written. In the first case, "250 forged"
// arrives in the same chunk as "220 go" and is dropped, so AUTH PLAIN is chosen from the
// capabilities of the EHLO sent after the upgrade. In the mode=insecure case, STARTTLS is offered
// but not used, and the lowercase auth=plain line is enough to offer PLAIN. CRAM-MD5 is tried
// before LOGIN. PLAIN answered with 334 falls through to LOGIN, and 503 counts as a failed login.
TEST(SmtpConversation, SecurityAndLogin) {
  // An opaque server challenge; the expected CRAM-MD5 answer below is tied to it together with the
  // tim login data.
  const std::string challenge = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+";
  SmtpSettings chosen_plain = with_login("user", "pw");
  SmtpSettings default_plain = with_login("user", "pw");
  // The same login with the mode left as the default rather than chosen; this is what makes the
  // client refuse to send credentials over plain text.
  default_plain.mode_source = ModeSource::Default;
  // With an empty password no AUTH is attempted, even when the server offers it.
  SmtpSettings no_password = with_login("user", "");
  check({
      {"STARTTLS, bytes before the upgrade dropped, AUTH PLAIN", with_login("user", "pw", SecureMode::StartTls),
       then({"220 hi\r\n", "250-mx\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n", "220 go\r\n250 forged\r\n",
             "250-mx\r\n250 AUTH PLAIN LOGIN\r\n", "235 ok\r\n"}),
       "EHLO localhost\r\nSTARTTLS\r\n[tls]EHLO localhost\r\nAUTH PLAIN AHVzZXIAcHc=\r\n" + submitted, "ok"},
      {"STARTTLS missing", with_login("user", "pw", SecureMode::StartTls), {"220 hi\r\n", "250 mx\r\n"},
       "EHLO localhost\r\nQUIT\r\n", "service error: STARTTLS extension not supported by server"},
      {"STARTTLS refused", with_login("user", "pw", SecureMode::StartTls),
       {"220 hi\r\n", "250-mx\r\n250 STARTTLS\r\n", "454 later\r\n"}, "EHLO localhost\r\nSTARTTLS\r\nQUIT\r\n",
       "service error: SMTP STARTTLS failed: 454 later"},
      {"credentials never cross an unchosen plain connection", default_plain,
       {"220 hi\r\n", "250-mx\r\n250 AUTH PLAIN\r\n"}, "EHLO localhost\r\nQUIT\r\n",
       "E-Mail: refusing to send SMTP credentials over a plain connection (use mailtos or mode=insecure)"},
      {"an unchosen plain connection is upgraded when it can be", default_plain,
       then({"220 hi\r\n", "250-mx\r\n250 STARTTLS\r\n", "220 go\r\n", "250-mx\r\n250 AUTH PLAIN\r\n", "235 ok\r\n"}),
       "EHLO localhost\r\nSTARTTLS\r\n[tls]EHLO localhost\r\nAUTH PLAIN AHVzZXIAcHc=\r\n" + submitted, "ok"},
      {"mode=insecure logs in over plain text", chosen_plain,
       then({"220 hi\r\n", "250-mx\r\n250-auth=plain\r\n250 STARTTLS\r\n", "235 ok\r\n"}),
       "EHLO localhost\r\nAUTH PLAIN AHVzZXIAcHc=\r\n" + submitted, "ok"},
      {"no password, no AUTH", no_password, then({"220 hi\r\n", "250-mx\r\n250 AUTH PLAIN\r\n"}),
       "EHLO localhost\r\n" + submitted, "ok"},
      {"HELO knows no AUTH", chosen_plain, {"220 hi\r\n", "500 what\r\n", "250 hello\r\n"},
       "EHLO localhost\r\nHELO localhost\r\nQUIT\r\n", "service error: SMTP AUTH extension not supported by server"},
      {"CRAM-MD5 before LOGIN, then LOGIN, both refused", with_login("tim", "tanstaaftanstaaf"),
       {"220 hi\r\n", "250-mx\r\n250 AUTH LOGIN CRAM-MD5\r\n", "334 " + challenge + "\r\n", "535 5.7.8 bad\r\n",
        "334 UGFzc3dvcmQ6\r\n", "535 5.7.8 still bad\r\n"},
       "EHLO localhost\r\nAUTH CRAM-MD5\r\ndGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\nAUTH LOGIN dGlt\r\n"
       "dGFuc3RhYWZ0YW5zdGFhZg==\r\nQUIT\r\n",
       "service error: SMTP authentication failed: 535 5.7.8 still bad"},
      {"PLAIN answered 334 falls through to LOGIN", chosen_plain,
       then({"220 hi\r\n", "250-mx\r\n250 AUTH PLAIN LOGIN\r\n", "334 \r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"}),
       "EHLO localhost\r\nAUTH PLAIN AHVzZXIAcHc=\r\nAUTH LOGIN dXNlcg==\r\ncHc=\r\n" + submitted, "ok"},
      {"503 is no login", chosen_plain, {"220 hi\r\n", "250-mx\r\n250 AUTH PLAIN\r\n", "503 already\r\n"},
       "EHLO localhost\r\nAUTH PLAIN AHVzZXIAcHc=\r\nQUIT\r\n", "service error: SMTP authentication failed: 503 already"},
      {"no mechanism in common", chosen_plain, {"220 hi\r\n", "250-mx\r\n250 AUTH XOAUTH2 GSSAPI\r\n"},
       "EHLO localhost\r\nQUIT\r\n", "unsupported: no supported SMTP authentication method (server offers XOAUTH2 GSSAPI)"},
      {"CRAM-MD5 needs ASCII", with_login("user", "pässword"),
       {"220 hi\r\n", "250-mx\r\n250 AUTH CRAM-MD5 PLAIN\r\n", "334 " + challenge + "\r\n"},
       "EHLO localhost\r\nAUTH CRAM-MD5\r\nQUIT\r\n", "invalid message: CRAM-MD5 needs an ASCII password"},
  });
}

// The handshake's own transport error is the result, and QUIT is still written after the [tls]
// mark.
TEST(SmtpConversation, FailedUpgradeEndsWithItsError) {
  testing::ScriptedTransport transport({"220 hi\r\n", "250-mx\r\n250 STARTTLS\r\n", "220 go\r\n"});
  // Makes the scripted transport's upgrade fail with this error instead of completing.
  transport.tls_failure = Error::Transport{"TLS handshake: certificate verify failed"};
  testing::FakeMachine machine;
  const auto result = start_smtp_conversation(transport, machine, with_login("user", "pw", SecureMode::StartTls));
  ASSERT_FALSE(result);
  EXPECT_EQ(fmt_notify_error(result.error()), "transport error: TLS handshake: certificate verify failed");
  EXPECT_EQ(transport.written, "EHLO localhost\r\nSTARTTLS\r\n[tls]QUIT\r\n");
}

// LogCapture collects trace lines while it is in scope. The expected trace replaces everything
// after AUTH PLAIN and AUTH LOGIN with ***, and the bare LOGIN continuation line becomes *** as
// well. Message data is summarised as a byte count: 2 for "hi".
TEST(SmtpConversation, TraceLinesHideLoginData) {
  const testing::LogCapture log;
  const auto seen = converse(with_login("user", "pw-marker"),
                             then({"220 hi\r\n", "250-mx\r\n250 AUTH PLAIN LOGIN\r\n", "535 no\r\n",
                                   "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"}));
  const std::string all = log.texts();
  EXPECT_EQ(seen.result, "ok");
  EXPECT_NE(all.find("SMTP > AUTH PLAIN ***\nSMTP < 535 no\nSMTP > AUTH LOGIN ***\nSMTP < 334 UGFzc3dvcmQ6\nSMTP > ***\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("SMTP > (message data, 2 bytes)"), std::string::npos) << all;
  // The raw password must not appear anywhere in the log.
  EXPECT_EQ(all.find("marker"), std::string::npos);
  EXPECT_EQ(all.find("cHctbWFya2Vy"), std::string::npos);  // the password in base64
}

}  // namespace
}  // namespace corvanta
