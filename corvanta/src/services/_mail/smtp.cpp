/*
 * Runs an SMTP submission as a state machine driven from outside. The driver calls `next_step` to
 * learn whether to write `output_`, read, start TLS or stop, and reports results through `handle`.
 * Received bytes are buffered, cut into lines and grouped into replies; each complete reply moves
 * `state_` through greeting, EHLO or HELO, optional STARTTLS, authentication, then MAIL FROM, RCPT
 * TO and DATA for each envelope, and QUIT. A failed envelope is recorded in `failures_` and
 * followed by RSET and the next envelope; a session failure goes through `end_with`, which stores
 * `result_` and sends QUIT at most once.
 */
#include "services/_mail/smtp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "crypto.hpp"
#include "logging.hpp"
#include "net/transport.hpp"
#include "secret_mask.hpp"
#include "text.hpp"
#include "text/base64.hpp"

namespace corvanta {

namespace {

constexpr std::string_view log_target = "corvanta::services::email";
constexpr std::array<std::string_view, 3> auth_mechanisms{"CRAM-MD5", "PLAIN", "LOGIN"};
// How many characters of a malformed line, and of a reply's text, are quoted in error messages.
constexpr std::size_t malformed_line_shown = 80;
constexpr std::size_t reply_text_shown = 200;

// Counts characters rather than bytes, so the cut never splits a UTF-8 sequence.
std::string first_characters(std::string_view text, std::size_t count) {
  const std::u32string characters = utf8_characters(text);
  if (characters.size() <= count) return std::string(text);
  return utf8_from_characters(std::u32string_view(characters).substr(0, count));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : " ") + line;
  return out;
}

// Quotes the code and up to 200 characters of the reply's lines joined by spaces.
Error stage_failure(std::string_view stage, const SmtpReply& reply) {
  return Error::Service{
      fmt::format("SMTP {} failed: {} {}", stage, reply.code, first_characters(joined(reply.lines), reply_text_shown))};
}

// The code of a reply line: its first three characters as an unsigned decimal number.
std::optional<std::uint16_t> reply_code(std::u32string_view characters) {
  // Fewer than three characters, or a non-digit among them, gives no code.
  if (characters.size() < 3) return std::nullopt;
  std::u32string_view digits = characters.substr(0, 3);
  if (digits.front() == U'+') digits.remove_prefix(1);
  std::uint32_t code = 0;
  for (const char32_t c : digits) {
    if (c < U'0' || c > U'9') return std::nullopt;
    code = code * 10 + static_cast<std::uint32_t>(c - U'0');
  }
  return static_cast<std::uint16_t>(code);
}

bool has_capability(const std::vector<SmtpCapability>& capabilities, std::string_view keyword) {
  return std::ranges::any_of(capabilities, [&](const SmtpCapability& c) { return c.keyword == keyword; });
}

// The message as DATA carries it: a "." doubled at the start of every line, CR LF at the end.
void append_message_data(std::string& output, std::string& message) {
  const bool needs_stuffing = message.starts_with('.') || message.find("\r\n.") != std::string::npos;
  const bool ends_with_break = message.ends_with("\r\n");
  if (!needs_stuffing) {
    if (!ends_with_break) message += "\r\n";
    if (output.empty()) output = std::move(message);
    else output += message;
    return;
  }
  output.reserve(output.size() + message.size() + message.size() / 64 + 16);
  for (std::size_t start = 0;;) {
    const std::size_t end = message.find("\r\n", start);
    const std::string_view piece = std::string_view(message).substr(start, end == std::string::npos ? end : end - start);
    // E.g. the line ".x" becomes "..x", so the server does not take it as the end of the data.
    if (piece.starts_with('.')) output += '.';
    output += piece;
    if (end == std::string::npos) break;
    output += "\r\n";
    start = end + 2;
  }
  // Guarantees a final CRLF, so the "." that follows stands on its own line.
  if (!ends_with_break) output += "\r\n";
}

}  // namespace

SmtpConversation::SmtpConversation(SmtpSettings settings) : settings_(std::move(settings)) {}

// Pending output always goes first, so a queued command is written before the reply to it is
// awaited. The error in `result_` is reported only once nothing is left to write or read.
ExchangeStep<void> SmtpConversation::next_step() {
  if (!output_.empty()) return exchange_step::Write{std::exchange(output_, {})};
  if (waits_for_reply()) return exchange_step::Read{};
  if (std::holds_alternative<smtp_state::Upgrading>(state_)) return exchange_step::StartTls{};
  if (result_) return exchange_step::Done<void>{std::unexpected(*result_)};
  return exchange_step::Done<void>{{}};
}

// After a failure QUIT is written but no reply is awaited, so the exchange ends with `result_`
// right after the write.
bool SmtpConversation::waits_for_reply() const {
  return !std::holds_alternative<smtp_state::Upgrading>(state_) &&
         !std::holds_alternative<smtp_state::QuitAfterFailure>(state_) &&
         !std::holds_alternative<smtp_state::Done>(state_);
}

void SmtpConversation::handle(const ExchangeEvent& event) {
  if (const auto* received = std::get_if<exchange_event::Received>(&event)) {
    // A read of zero bytes means the peer closed the connection.
    if (received->bytes.empty()) return fail(Error::Unconfirmed{"connection closed"});
    read_buffer_ += received->bytes;
    take_replies();
  } else if (const auto* read_failed = std::get_if<exchange_event::ReadFailed>(&event)) {
    fail(Error::Unconfirmed{read_failed->error.text});
  } else if (const auto* write_failed = std::get_if<exchange_event::WriteFailed>(&event)) {
    fail(Error::Unconfirmed{write_failed->error.text});
  } else if (const auto* tls = std::get_if<exchange_event::TlsStarted>(&event)) {
    // A handshake result outside the upgrade is ignored.
    if (!std::holds_alternative<smtp_state::Upgrading>(state_)) return;
    if (!tls->result) return end_with(tls->result.error());
    // Anything the server sent before the handshake is not trusted: it is dropped.
    read_buffer_.clear();
    // EHLO is repeated over TLS, because capabilities may change after the upgrade; `true` marks
    // the session as encrypted.
    send_command("EHLO " + settings_.client_name, smtp_state::AwaitEhlo{true});
  }
}

void SmtpConversation::take_replies() {
  // Stops once the state no longer waits for a reply; any bytes left stay in the buffer.
  while (waits_for_reply()) {
    const std::size_t line_feed = read_buffer_.find('\n');
    // Measured before the line is taken, so a partial line without a line feed that reaches the
    // limit also fails.
    if ((line_feed == std::string::npos ? read_buffer_.size() : line_feed) >= smtp_line_limit) {
      read_buffer_.clear();
      fail(Error::Transport{"SMTP reply line too long"});
      // `fail` has changed the state, so the loop condition decides whether reading goes on.
      continue;
    }
    const auto line = transport_read_line(read_buffer_);
    if (!line) return;
    if (log_enabled(LogLevel::Trace)) log_line(LogLevel::Trace, log_target, "SMTP < " + *line);
    handle_line(*line);
  }
}

void SmtpConversation::handle_line(const std::string& line) {
  const std::u32string characters = utf8_characters(line);
  const auto code = reply_code(characters);
  if (line.size() < 3 || !code) {
    return fail(Error::Transport{"malformed SMTP reply: " + first_characters(line, malformed_line_shown)});
  }
  // A "-" as the fourth character marks a continuation line; the text of the reply starts at the
  // fifth.
  const bool continues = characters.size() >= 4 && characters[3] == U'-';
  reply_lines_.push_back(characters.size() > 4 ? utf8_from_characters(std::u32string_view(characters).substr(4))
                                               : std::string());
  reply_bytes_ += reply_lines_.back().size();
  if (continues) {
    // The limits are checked only while a reply continues; its last line ends it regardless.
    if (reply_lines_.size() > smtp_reply_line_limit || reply_bytes_ > smtp_reply_byte_limit) {
      reply_lines_.clear();
      reply_bytes_ = 0;
      fail(Error::Transport{"SMTP reply too long"});
    }
    return;
  }
  reply_bytes_ = 0;
  handle_reply(SmtpReply{std::exchange(reply_lines_, {}), *code});
}

// Dispatches on the state the reply answers. Each branch either queues the next command with its
// new state, or ends the envelope or the session.
void SmtpConversation::handle_reply(SmtpReply reply) {
  using namespace smtp_state;
  if (std::holds_alternative<AwaitGreeting>(state_)) {
    if (reply.code != 220) return end_with(stage_failure("greeting", reply));
    send_command("EHLO " + settings_.client_name, AwaitEhlo{false});
  } else if (const auto* ehlo = std::get_if<AwaitEhlo>(&state_)) {
    const bool tls = ehlo->tls;
    // A refused EHLO falls back to HELO, keeping the TLS flag; HELO reports no capabilities.
    if (reply.code != 250) return send_command("HELO " + settings_.client_name, AwaitHelo{tls});
    capabilities_.clear();
    // The first line is the server's greeting text and is skipped. Each keyword is upper-cased,
    // with parameters after a space or "="; e.g. "auth=LOGIN PLAIN" gives AUTH with "LOGIN PLAIN".
    for (std::size_t i = 1; i < reply.lines.size(); ++i) {
      const std::string& text = reply.lines[i];
      const std::size_t separator = text.find_first_of(" =");
      SmtpCapability capability{ascii_upper(text.substr(0, separator)), ""};
      if (separator != std::string::npos) capability.parameters = trim_unicode(text.substr(separator + 1));
      capabilities_.push_back(std::move(capability));
    }
    after_ehlo(tls);
  } else if (const auto* helo = std::get_if<AwaitHelo>(&state_)) {
    if (reply.code != 250) return end_with(stage_failure("HELO", reply));
    capabilities_.clear();
    after_ehlo(helo->tls);
  } else if (std::holds_alternative<AwaitStartTls>(state_)) {
    if (reply.code != 220) return end_with(stage_failure("STARTTLS", reply));
    // `next_step` now asks the driver for the TLS handshake, and its result comes back through
    // `handle`.
    state_ = Upgrading{};
  } else if (auto* auth = std::get_if<AwaitAuth>(&state_)) {
    auth_reply(std::move(*auth), reply);
  } else if (const auto* mail = std::get_if<AwaitMailFrom>(&state_)) {
    const std::size_t envelope = mail->envelope;
    if (reply.code == 250) return recipients_step(envelope, 0, {});
    failures_.push_back(stage_failure("MAIL FROM", reply));
    send_command("RSET", AwaitRset{envelope});
  } else if (auto* rcpt = std::get_if<AwaitRcpt>(&state_)) {
    AwaitRcpt current = std::move(*rcpt);
    // 250 and 251 accept a recipient; any other code records the refused address and its code, and
    // the next recipient is tried.
    if (reply.code != 250 && reply.code != 251) {
      current.refused.push_back({settings_.envelopes[current.envelope].recipients[current.recipient], reply.code});
    }
    recipients_step(current.envelope, current.recipient + 1, std::move(current.refused));
  } else if (auto* data = std::get_if<AwaitData>(&state_)) {
    AwaitData current = std::move(*data);
    if (reply.code == 354) return send_message(current.envelope, std::move(current.refused));
    failures_.push_back(stage_failure("DATA", reply));
    send_command("RSET", AwaitRset{current.envelope});
  } else if (const auto* end = std::get_if<AwaitDataEnd>(&state_)) {
    const std::size_t envelope = end->envelope;
    // A rejected message fails the envelope. An accepted one still fails it when some recipients
    // were refused, listing each refused address with its code.
    if (reply.code != 250) {
      failures_.push_back(stage_failure("message submission", reply));
    } else if (!end->refused.empty()) {
      std::string refused;
      for (const SmtpRefusal& entry : end->refused) {
        refused += (refused.empty() ? "" : ", ") + fmt::format("{} ({})", entry.address, entry.code);
      }
      failures_.push_back(Error::Service{"SMTP recipients refused: " + refused});
    }
    mail_step(envelope + 1);
  } else if (const auto* rset = std::get_if<AwaitRset>(&state_)) {
    // Any reply to RSET moves on to the next envelope.
    mail_step(rset->envelope + 1);
  } else if (std::holds_alternative<AwaitQuit>(state_)) {
    finish();
  }
}

// `shown` replaces the logged text for commands that carry credentials; the real line is still
// sent.
void SmtpConversation::send_command(std::string line, SmtpState next, std::string_view shown) {
  if (log_enabled(LogLevel::Trace)) log_line(LogLevel::Trace, log_target, "SMTP > " + std::string(shown.empty() ? line : shown));
  output_ += line;
  output_ += "\r\n";
  state_ = std::move(next);
}

// A failure during RSET only skips to the next envelope, and one during QUIT finishes normally.
// After a failure's QUIT there is nothing left to send, so the conversation just stops.
void SmtpConversation::fail(Error error) {
  if (const auto* rset = std::get_if<smtp_state::AwaitRset>(&state_)) return mail_step(rset->envelope + 1);
  if (std::holds_alternative<smtp_state::AwaitQuit>(state_)) return finish();
  if (std::holds_alternative<smtp_state::QuitAfterFailure>(state_)) {
    state_ = smtp_state::Done{};
    return;
  }
  end_with(std::move(error));
}

// The first call sends QUIT; a later one only records the error and stops.
void SmtpConversation::end_with(Error error) {
  result_ = std::move(error);
  if (quit_sent_) {
    state_ = smtp_state::Done{};
    return;
  }
  quit_sent_ = true;
  send_command("QUIT", smtp_state::QuitAfterFailure{});
}

void SmtpConversation::after_ehlo(bool tls) {
  // Credentials count only when both user and password are set and non-empty.
  const bool credentials = settings_.user && !settings_.user->empty() && settings_.password && !settings_.password->empty();
  // TLS is required in StartTls mode, and also when the mode is Insecure by default and
  // credentials would be sent.
  const bool wants_tls = settings_.mode == SecureMode::StartTls ||
                         (settings_.mode == SecureMode::Insecure && settings_.mode_source == ModeSource::Default && credentials);
  // Checked only before the upgrade; after it the EHLO carries `tls` as true.
  if (wants_tls && !tls) {
    if (has_capability(capabilities_, "STARTTLS")) return send_command("STARTTLS", smtp_state::AwaitStartTls{});
    if (settings_.mode == SecureMode::StartTls) return end_with(Error::Service{"STARTTLS extension not supported by server"});
    return end_with(Error::Config{"E-Mail", "refusing to send SMTP credentials over a plain connection (use mailtos or mode=insecure)"});
  }
  // Without credentials, authentication is skipped.
  if (!credentials) return mail_step(0);
  const auto auth = std::ranges::find(capabilities_, std::string_view("AUTH"), &SmtpCapability::keyword);
  if (auth == capabilities_.end()) return end_with(Error::Service{"SMTP AUTH extension not supported by server"});
  std::vector<std::string> offered;
  for (const std::string& name : split_unicode_space(auth->parameters)) offered.push_back(ascii_upper(name));
  choose_auth(std::move(offered), 0, std::nullopt);
}

// Tries the mechanisms in the fixed order CRAM-MD5, PLAIN, LOGIN, starting at `start` and using
// only those the server offered. `carried` holds the previous mechanism's failure, reported if
// none remain.
void SmtpConversation::choose_auth(std::vector<std::string> offered, std::size_t start, std::optional<Error> carried) {
  for (std::size_t index = start; index < auth_mechanisms.size(); ++index) {
    if (std::ranges::find(offered, auth_mechanisms[index]) == offered.end()) continue;
    const std::string& user = *settings_.user;
    std::string command;
    std::string_view shown;
    if (index == 0) {
      command = "AUTH CRAM-MD5";
    } else if (index == 1) {
      // PLAIN's initial response is NUL, user, NUL, password, in base64.
      const std::string credentials = base64_encode(std::string(1, '\0') + user + std::string(1, '\0') + *settings_.password);
      // A server that quotes the command back must not show the password in any text.
      add_private_value(credentials);
      add_private_value(*settings_.password);
      command = "AUTH PLAIN " + credentials;
      shown = "AUTH PLAIN ***";
    } else {
      // LOGIN sends the base64 user name at once; the password follows after a 334 reply.
      command = "AUTH LOGIN " + base64_encode(user);
      shown = "AUTH LOGIN ***";
    }
    return send_command(std::move(command), smtp_state::AwaitAuth{std::move(offered), index, false, std::move(carried)},
                        shown);
  }
  if (carried) return end_with(std::move(*carried));
  end_with(Error::Unsupported{"no supported SMTP authentication method (server offers " + joined(offered) + ")"});
}

void SmtpConversation::auth_reply(smtp_state::AwaitAuth state, const SmtpReply& reply) {
  const std::string_view mechanism = auth_mechanisms[state.mechanism];
  // A 334 continues CRAM-MD5 or LOGIN once. Any other reply, or any reply after the second step or
  // to PLAIN, decides this mechanism.
  if (state.second_step_sent || reply.code != 334 || mechanism == "PLAIN") {
    // Only 235 is a login: 503 ("bad sequence") proves nothing and fails this mechanism.
    if (reply.code == 235) return mail_step(0);
    return choose_auth(std::move(state.offered), state.mechanism + 1, stage_failure("authentication", reply));
  }
  state.second_step_sent = true;
  if (mechanism == "LOGIN") {
    return send_command(base64_encode(*settings_.password), std::move(state), "***");
  }
  const std::string& password = *settings_.password;
  if (!is_ascii(password)) return end_with(Error::Message{"CRAM-MD5 needs an ASCII password"});
  // The challenge is the base64 text of the 334 reply; the answer is the user, a space and the hex
  // HMAC-MD5 of the challenge keyed with the password, all in base64.
  const std::string challenge = base64_decode(trim_unicode(joined(reply.lines))).value_or("");
  const std::string response = *settings_.user + " " + hex_encode(hmac_md5(password, challenge));
  send_command(base64_encode(response), std::move(state), "***");
}

void SmtpConversation::mail_step(std::size_t envelope) {
  // After the last envelope QUIT is sent and marked, so a later failure does not send a second
  // one.
  if (envelope >= settings_.envelopes.size()) {
    quit_sent_ = true;
    return send_command("QUIT", smtp_state::AwaitQuit{});
  }
  const MailEnvelope& current = settings_.envelopes[envelope];
  std::string command = "MAIL FROM:<" + current.sender + ">";
  // With the SIZE extension the message length in bytes is declared, letting the server refuse it
  // before DATA.
  if (has_capability(capabilities_, "SIZE")) command += fmt::format(" SIZE={}", current.message.size());
  send_command(std::move(command), smtp_state::AwaitMailFrom{envelope});
}

void SmtpConversation::recipients_step(std::size_t envelope, std::size_t recipient, std::vector<SmtpRefusal> refused) {
  const std::vector<std::string>& recipients = settings_.envelopes[envelope].recipients;
  if (recipient < recipients.size()) {
    return send_command("RCPT TO:<" + recipients[recipient] + ">",
                        smtp_state::AwaitRcpt{std::move(refused), envelope, recipient});
  }
  // When every recipient was refused, DATA is skipped and the envelope fails; with at least one
  // accepted, the message is sent.
  if (refused.size() == recipients.size()) {
    failures_.push_back(Error::Service{fmt::format("SMTP server refused all {} recipient(s)", recipients.size())});
    return send_command("RSET", smtp_state::AwaitRset{envelope});
  }
  send_command("DATA", smtp_state::AwaitData{std::move(refused), envelope});
}

void SmtpConversation::send_message(std::size_t envelope, std::vector<SmtpRefusal> refused) {
  std::string message;
  // The text is moved out of the settings, so each envelope's message is held only once while it
  // is sent.
  message.swap(settings_.envelopes[envelope].message);
  if (log_enabled(LogLevel::Trace)) {
    log_line(LogLevel::Trace, log_target, fmt::format("SMTP > (message data, {} bytes)", message.size()));
  }
  append_message_data(output_, message);
  // The data ends with CRLF, so this "." is the terminating line.
  send_command(".", smtp_state::AwaitDataEnd{std::move(refused), envelope});
}

void SmtpConversation::finish() {
  state_ = smtp_state::Done{};
  // With no failures, `result_` keeps whatever `end_with` stored, if anything. One failure is
  // reported as it is; several are summarized with their count and the first one.
  if (failures_.empty()) return;
  if (failures_.size() == 1) {
    result_ = failures_.front();
    return;
  }
  result_ = Error::Service{fmt::format("{} of {} messages failed; first: {}", failures_.size(), settings_.envelopes.size(),
                                       fmt_notify_error(failures_.front()))};
}

std::expected<void, Error> start_smtp_conversation(ExchangeTransport& transport, Machine& machine, SmtpSettings settings) {
  // The transport is prepared before the conversation starts, then the driver runs it to the end.
  transport.prepare();
  SmtpConversation conversation(std::move(settings));
  return drive_smtp_exchange(transport, conversation, machine);
}

}  // namespace corvanta
