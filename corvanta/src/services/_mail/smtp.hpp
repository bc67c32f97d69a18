// The SMTP conversation of the e-mail service: `SmtpConversation` submits one or more
// `MailEnvelope`s over one connection (greeting, EHLO or HELO, STARTTLS, AUTH, then MAIL FROM,
// RCPT TO and DATA per envelope, and QUIT) as an exchange state machine: it never touches the
// stream, only queues output and says what it waits for; `drive_smtp_exchange` does the rest.
// There is no pipelining: each command's reply is read before the next is formed. A
// conversation belongs to one delivery attempt on one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <corvanta/error.hpp>
#include "net/exchange_driver.hpp"
#include "services/_mail/email_config.hpp"
#include "services/_mail/mime.hpp"

namespace corvanta {

struct SmtpSettings {
  std::string client_name = "localhost";
  std::vector<MailEnvelope> envelopes;
  std::optional<std::string> user;
  std::optional<std::string> password;
  SecureMode mode = SecureMode::Insecure;
  // With credentials, an `Insecure` mode nobody chose upgrades through STARTTLS when the server
  // offers it and otherwise ends before AUTH: a password never crosses a plain connection unasked.
  ModeSource mode_source = ModeSource::Chosen;
};

struct SmtpCapability {
  std::string keyword;     // ASCII upper case
  std::string parameters;  // trimmed
};

struct SmtpReply {
  std::vector<std::string> lines;  // each line's text after its first four characters
  std::uint16_t code = 0;          // of the last line
};

struct SmtpRefusal {
  std::string address;
  std::uint16_t code = 0;
};

// The reply a conversation waits for, with what it carries.
namespace smtp_state {
struct AwaitGreeting {};
struct AwaitEhlo { bool tls = false; };
struct AwaitHelo { bool tls = false; };
struct AwaitStartTls {};
struct Upgrading {};  // the driver upgrades the stream; no reply is read
struct AwaitAuth {
  std::vector<std::string> offered;
  std::size_t mechanism = 0;  // 0 CRAM-MD5, 1 PLAIN, 2 LOGIN
  bool second_step_sent = false;
  std::optional<Error> carried;
};
struct AwaitMailFrom { std::size_t envelope = 0; };
struct AwaitRcpt { std::vector<SmtpRefusal> refused; std::size_t envelope = 0; std::size_t recipient = 0; };
struct AwaitData { std::vector<SmtpRefusal> refused; std::size_t envelope = 0; };
struct AwaitDataEnd { std::vector<SmtpRefusal> refused; std::size_t envelope = 0; };
struct AwaitRset { std::size_t envelope = 0; };
struct AwaitQuit {};
struct QuitAfterFailure {};  // QUIT was queued after a failure; its reply is not read
struct Done {};
}  // namespace smtp_state

using SmtpState = std::variant<smtp_state::AwaitGreeting, smtp_state::AwaitEhlo, smtp_state::AwaitHelo,
                               smtp_state::AwaitStartTls, smtp_state::Upgrading, smtp_state::AwaitAuth,
                               smtp_state::AwaitMailFrom, smtp_state::AwaitRcpt, smtp_state::AwaitData,
                               smtp_state::AwaitDataEnd, smtp_state::AwaitRset, smtp_state::AwaitQuit,
                               smtp_state::QuitAfterFailure, smtp_state::Done>;

// The longest reply line read; a longer one fails the conversation.
inline constexpr std::size_t smtp_line_limit = 65536;
// The most continuation lines one reply may have.
inline constexpr std::size_t smtp_reply_line_limit = 1000;
// The most bytes one reply's lines may hold together.
inline constexpr std::size_t smtp_reply_byte_limit = 256 * 1024;

class SmtpConversation final : public ExchangeMachine<void> {
 public:
  explicit SmtpConversation(SmtpSettings settings);

  [[nodiscard]] ExchangeStep<void> next_step() override;
  // Advances the conversation by one event of the driver.
  void handle(const ExchangeEvent& event) override;

  const SmtpState& state() const { return state_; }
  const std::vector<SmtpCapability>& capabilities() const { return capabilities_; }

 private:
  bool waits_for_reply() const;
  void take_replies();
  void handle_line(const std::string& line);
  void handle_reply(SmtpReply reply);
  void send_command(std::string line, SmtpState next, std::string_view shown = {});
  void fail(Error error);
  void end_with(Error error);
  void after_ehlo(bool tls);
  void choose_auth(std::vector<std::string> offered, std::size_t start, std::optional<Error> carried);
  void auth_reply(smtp_state::AwaitAuth state, const SmtpReply& reply);
  void mail_step(std::size_t envelope);
  void recipients_step(std::size_t envelope, std::size_t recipient, std::vector<SmtpRefusal> refused);
  void send_message(std::size_t envelope, std::vector<SmtpRefusal> refused);
  void finish();

  SmtpSettings settings_;
  std::vector<SmtpCapability> capabilities_;
  std::string read_buffer_;
  std::vector<std::string> reply_lines_;
  std::size_t reply_bytes_ = 0;  // held in `reply_lines_`
  std::string output_;
  std::vector<Error> failures_;
  std::optional<Error> result_;
  SmtpState state_;
  bool quit_sent_ = false;
};

// Runs a conversation with `settings` over an open stream to its end: success when every envelope
// was accepted for every recipient, else the conversation's error.
[[nodiscard]] std::expected<void, Error> start_smtp_conversation(ExchangeTransport& transport, Machine& machine,
                                                                 SmtpSettings settings);

}  // namespace corvanta
