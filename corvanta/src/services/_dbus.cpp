/*
 * Speaks just enough D-Bus to make one method call on the session bus. `session_bus_path` finds
 * the socket from the environment, and `dbus_call_step` connects to it and drives a fresh
 * `DbusExchange`, alternating its `next_step` (write pending output, else read) and `handle`
 * (events). During SASL authentication incoming bytes collect in `lines_`; once OK arrives they
 * move to `messages_`, where `take_message` cuts out whole messages and `read_messages` matches
 * replies by serial. The reply to Hello sends the call, and the call's reply finishes the
 * exchange. Every failure goes through `finish`, which keeps the first result.
 */
#include "services/_dbus.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <vector>

#include <corvanta/env.hpp>
#include "logging.hpp"
#include "net/transport.hpp"
#include "text.hpp"

namespace corvanta {

namespace {

constexpr std::string_view log_target = "corvanta::services::_dbus";
constexpr std::size_t excerpt_characters = 200;
// A fresh connection sends only these two calls, so their fixed serials are enough to recognise
// each reply by its reply serial.
constexpr std::uint32_t hello_serial = 1;
constexpr std::uint32_t call_serial = 2;

// The variable as a quoted text, control characters escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

// "%" and two hexadecimal digits decoded; none when an escape is cut short or the bytes are not
// UTF-8.
std::optional<std::string> decode_address_value(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // The two hex digits must both be present: "%4" at the end of the text fails instead of
    // reading past it.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> socket_of_address(std::string_view address) {
  // Only the unix transport is understood; any other address yields none.
  if (address.size() < 5 || !address.starts_with("unix:")) return std::nullopt;
  std::string_view rest = address.substr(5);
  std::optional<std::string> path;
  std::optional<std::string> abstract;
  while (true) {
    // The address's key=value pairs are separated by commas. A pair without '=' or with an
    // undecodable value is ignored, and only the first path and the first abstract are kept.
    const std::string_view pair = rest.substr(0, rest.find(','));
    if (const std::size_t equals = pair.find('='); equals != std::string_view::npos) {
      const std::string_view key = pair.substr(0, equals);
      const auto value = decode_address_value(pair.substr(equals + 1));
      if (value && key == "path" && !path) path = value;
      // An abstract socket name is returned with a leading NUL byte, which `dbus_call_step` later
      // turns into '@'.
      if (value && key == "abstract" && !abstract) abstract = std::string(1, '\0') + *value;
    }
    if (pair.size() == rest.size()) break;
    rest.remove_prefix(pair.size() + 1);
  }
  // A path wins over an abstract name, even when the abstract name came first in the address.
  if (path) return path;
  return abstract;
}

// Callers must have checked that four bytes exist at `at`; the bytes are taken most significant
// first for big-endian and in reverse order for little-endian.
std::uint32_t read_u32(std::string_view bytes, std::size_t at, bool big_endian) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(big_endian ? i : 3 - i)]);
    value = value << 8 | byte;
  }
  return value;
}

std::size_t aligned(std::size_t offset, std::size_t alignment) {
  // Rounds up to a multiple: aligned(13, 8) is 16 and aligned(16, 8) stays 16.
  return (offset + alignment - 1) / alignment * alignment;
}

// The header fields the conversation reads of one message.
struct Message {
  std::uint8_t type = 0;
  std::uint32_t serial = 0;
  std::optional<std::uint32_t> reply_serial;
  std::optional<std::string> error_name;
  std::string signature;
  std::string body;
  bool big_endian = false;
};

Error malformed() { return Error::Transport{"D-Bus: malformed message header"}; }

// Reads one "s" or "o" value at `at` (advanced past it), or fails.
std::expected<std::string, Error> read_dbus_string(std::string_view bytes, std::size_t& at, std::size_t end,
                                                   bool big_endian) {
  // The offsets count from the message's first byte, because `bytes` starts there, so 4-byte
  // alignment matches the sender's.
  at = aligned(at, 4);
  if (at + 4 > end) return std::unexpected(malformed());
  const std::uint32_t length = read_u32(bytes, at, big_endian);
  at += 4;
  // `length >= end - at` makes sure the terminating NUL also lies before `end`, and that byte must
  // really be NUL.
  if (length >= end - at || bytes[at + length] != '\0') return std::unexpected(malformed());
  std::string text(bytes.substr(at, length));
  at += length + 1;
  if (!is_valid_utf8(text)) return std::unexpected(malformed());
  return text;
}

// Reads one "g" value at `at` (advanced past it), or fails.
std::expected<std::string, Error> read_dbus_signature(std::string_view bytes, std::size_t& at, std::size_t end) {
  // A signature has a one-byte length and no alignment.
  if (at + 1 > end) return std::unexpected(malformed());
  const auto length = static_cast<unsigned char>(bytes[at]);
  at += 1;
  if (length >= end - at || bytes[at + length] != '\0') return std::unexpected(malformed());
  std::string text(bytes.substr(at, length));
  at += static_cast<std::size_t>(length) + 1;
  if (!is_valid_utf8(text)) return std::unexpected(malformed());
  return text;
}

std::expected<void, Error> read_header_fields(std::string_view bytes, std::size_t end, Message& message) {
  // The header fields start right after the 16-byte fixed header, and every field begins on an
  // 8-byte boundary.
  std::size_t at = 16;
  while (true) {
    at = aligned(at, 8);
    // Reaching `end` on a field boundary is the normal end; `end` is 16 plus the declared fields
    // length.
    if (at >= end) return {};
    if (at + 4 > end) return std::unexpected(malformed());
    const auto code = static_cast<unsigned char>(bytes[at]);
    // Each field is a code byte and a one-character type signature: length byte 1, the type, then
    // a NUL.
    if (bytes[at + 1] != 1 || bytes[at + 3] != '\0') return std::unexpected(malformed());
    const char type = bytes[at + 2];
    at += 4;
    if (type == 's' || type == 'o') {
      auto text = read_dbus_string(bytes, at, end, message.big_endian);
      if (!text) return std::unexpected(text.error());
      // Only code 4 (error name), 8 (body signature) and 5 (reply serial) are kept. Other known
      // codes are parsed and skipped, and a type other than s, o, g or u fails, since its size
      // cannot be known.
      if (code == 4 && type == 's') message.error_name = std::move(*text);
    } else if (type == 'g') {
      auto text = read_dbus_signature(bytes, at, end);
      if (!text) return std::unexpected(text.error());
      if (code == 8) message.signature = std::move(*text);
    } else if (type == 'u') {
      at = aligned(at, 4);
      if (at + 4 > end) return std::unexpected(malformed());
      if (code == 5) message.reply_serial = read_u32(bytes, at, message.big_endian);
      at += 4;
    } else {
      return std::unexpected(malformed());
    }
  }
}

// The first message of the buffer, taken out of it; none while it has not fully arrived.
std::expected<std::optional<Message>, Error> take_message(std::string& buffer) {
  // The body and field lengths sit in the first 16 bytes, so nothing can be judged before they
  // arrive.
  if (buffer.size() < 16) return std::optional<Message>{};
  Message message;
  const char order = buffer[0];
  if (order != 'l' && order != 'B') {
    return std::unexpected(
        Error::Transport{fmt::format("D-Bus: bad byte order 0x{:02x}", static_cast<unsigned char>(order))});
  }
  message.big_endian = order == 'B';
  message.type = static_cast<std::uint8_t>(buffer[1]);
  // The lengths are widened to 64 bits so that 16 plus a fields length near 2^32 plus the body
  // length cannot wrap.
  const std::uint64_t body_length = read_u32(buffer, 4, message.big_endian);
  message.serial = read_u32(buffer, 8, message.big_endian);
  const std::uint64_t fields_length = read_u32(buffer, 12, message.big_endian);
  const std::uint64_t body_start = aligned(16 + fields_length, 8);
  const std::uint64_t total = body_start + body_length;
  // The size limit is checked before waiting for the rest, so an oversized message fails at once
  // instead of filling the buffer.
  if (total > dbus_largest_message)
    return std::unexpected(Error::Transport{fmt::format("D-Bus: message of {} bytes", total)});
  if (buffer.size() < total) return std::optional<Message>{};
  const std::string bytes = buffer.substr(0, total);
  // The message leaves the buffer before its fields are checked; a malformed one finishes the
  // exchange anyway.
  buffer.erase(0, total);
  if (auto read = read_header_fields(bytes, 16 + fields_length, message); !read) return std::unexpected(read.error());
  message.body = bytes.substr(body_start);
  return std::optional<Message>(std::move(message));
}

// ": " and the start of an error reply's first string, when its body begins with one.
std::string error_text(const Message& message) {
  // The body's first value can be read as a string only when the signature begins with 's'; offset
  // 0 is already aligned.
  if (!message.signature.starts_with('s')) return "";
  std::size_t at = 0;
  const auto text = read_dbus_string(message.body, at, message.body.size(), message.big_endian);
  if (!text) return "";
  const std::u32string characters = utf8_characters(*text);
  // The excerpt is cut at 200 characters rather than bytes, so no UTF-8 sequence is split.
  return ": " + utf8_from_characters(std::u32string_view(characters).substr(0, excerpt_characters));
}

std::string line_excerpt(std::string_view line) {
  const std::u32string characters = utf8_characters(line);
  return utf8_from_characters(std::u32string_view(characters).substr(0, excerpt_characters));
}

const DbusCall& hello_call() {
  // Hello has an empty signature and body, so its message carries no signature field.
  static const DbusCall hello{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", "", ""};
  return hello;
}

}  // namespace

std::expected<std::string, Error> session_bus_path(const Environment& env) {
  if (const auto address = env.env_var("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
    std::string_view rest = *address;
    while (true) {
      // The address is a ';'-separated list; the first entry that gives a unix socket wins and
      // entries of other transports are passed over.
      const std::string_view one = rest.substr(0, rest.find(';'));
      if (auto socket = socket_of_address(one)) return std::move(*socket);
      if (one.size() == rest.size()) break;
      rest.remove_prefix(one.size() + 1);
    }
    return std::unexpected(
        Error::Unsupported{fmt::format("no unix:path or unix:abstract D-Bus address in {}", quoted(*address))});
  }
  if (auto runtime = env.env_var("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    while (!runtime->empty() && runtime->back() == '/') runtime->pop_back();
    return *runtime + "/bus";
  }
  return std::unexpected(
      Error::Unsupported{"no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are unset)"});
}

void dbus_align(std::string& out, std::size_t alignment) { out.resize(aligned(out.size(), alignment), '\0'); }

void write_dbus_u32(std::string& out, std::uint32_t value) {
  dbus_align(out, 4);
  // Written least significant byte first, matching the 'l' byte order the messages declare.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void write_dbus_i32(std::string& out, std::int32_t value) { write_dbus_u32(out, static_cast<std::uint32_t>(value)); }

void write_dbus_string(std::string& out, std::string_view text) {
  write_dbus_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
  out += '\0';
}

void write_dbus_signature(std::string& out, std::string_view signature) {
  // A signature longer than 255 bytes is cut to 255, the most its one-byte length can state.
  out += static_cast<char>(std::min<std::size_t>(signature.size(), 255));
  out.append(signature.substr(0, 255));
  out += '\0';
}

std::string marshal_method_call(const DbusCall& call, std::uint32_t serial) {
  std::string message = "l";
  message += '\x01';  // method call
  message += '\0';    // flags: a reply is expected, the destination may be started
  message += '\x01';  // protocol version
  // The body length is clamped to what the 32-bit field holds.
  write_dbus_u32(message, static_cast<std::uint32_t>(std::min<std::size_t>(call.body.size(), UINT32_MAX)));
  write_dbus_u32(message, serial);
  // The fields are built after 16 placeholder bytes so that `dbus_align` counts the same offsets
  // as in the real message, whose fields start at byte 16; the placeholder is skipped when
  // appending.
  std::string fields = std::string(16, '\0');  // aligned as in the message; cut off below
  const auto field = [&](char code, char type, std::string_view value) {
    dbus_align(fields, 8);
    fields += code;
    fields += '\x01';
    fields += type;
    fields += '\0';
    if (type == 'g')
      write_dbus_signature(fields, value);
    else
      write_dbus_string(fields, value);
  };
  field(1, 'o', call.path);
  field(2, 's', call.interface);
  field(3, 's', call.member);
  field(6, 's', call.destination);
  // The signature field is written only for a call that has one, as with Hello.
  if (!call.signature.empty()) field(8, 'g', call.signature);
  // The declared length excludes the placeholder and the padding added after the fields, before
  // the 8-aligned body.
  write_dbus_u32(message, static_cast<std::uint32_t>(fields.size() - 16));
  message.append(fields, 16);
  dbus_align(message, 8);
  message += call.body;
  return message;
}

Plan dbus_call_step(std::string socket_path, DbusCall call) {
  // The machine writes an abstract socket name with "@" in place of its leading NUL.
  if (socket_path.starts_with('\0')) socket_path.front() = '@';
  ConnectRequest request{.address = std::move(socket_path),
                         .connect_timeout = Duration::from_seconds(5),
                         .read_timeout = Duration::from_seconds(30),
                         .local_socket = true,
                         .tls_at_once = false,
                         .verify = true};
  return Plan::connect(std::move(request),
                       [call = std::move(call)](std::shared_ptr<ExchangeTransport> stream, Machine& machine) mutable {
                         // Each connection gets its own exchange built from the moved call, so no
                         // state survives between calls.
                         DbusExchange exchange(std::move(call));
                         return drive_dbus_exchange(*stream, exchange, machine);
                       });
}

DbusExchange::DbusExchange(DbusCall call)
    : call_(std::move(call)), output_(std::string(1, '\0') + "AUTH EXTERNAL\r\n") {}

ExchangeStep<void> DbusExchange::next_step() {
  // `finish` always sets `result_` before the phase becomes Finished, so the stored result exists
  // here.
  if (phase_ == Phase::Finished) return exchange_step::Done<void>{*result_};
  // All pending output is written in one step and cleared by the exchange, so nothing is sent
  // twice.
  if (!output_.empty()) return exchange_step::Write{std::exchange(output_, {})};
  return exchange_step::Read{};
}

void DbusExchange::handle(const ExchangeEvent& event) {
  if (phase_ == Phase::Finished) return;
  if (const auto* received_bytes = std::get_if<exchange_event::Received>(&event)) {
    // An empty read means the bus closed the connection, which is a failure in every phase.
    if (received_bytes->bytes.empty()) {
      finish(std::unexpected(Error::Transport{"D-Bus: connection closed by the bus"}));
    } else {
      received(received_bytes->bytes);
    }
  } else if (const auto* read_failed = std::get_if<exchange_event::ReadFailed>(&event)) {
    finish(std::unexpected(Error::Transport{read_failed->error.text}));
  } else if (const auto* write_failed = std::get_if<exchange_event::WriteFailed>(&event)) {
    finish(std::unexpected(Error::Transport{write_failed->error.text}));
  }
}

void DbusExchange::received(std::string_view bytes) {
  // Once authentication is over, bytes go straight to the message buffer.
  if (phase_ == Phase::HelloSent || phase_ == Phase::CallSent) {
    messages_.append(bytes);
    read_messages();
    return;
  }
  lines_.append(bytes);
  // OK may arrive with messages in the same read; `read_line` then moves the rest of `lines_` to
  // `messages_`, and the final check below parses them.
  while (phase_ == Phase::Authenticating || phase_ == Phase::DataSent) {
    const std::optional<std::string> line = transport_read_line(lines_);
    if (!line) break;
    read_line(*line);
  }
  // The length limit applies only while still authenticating, and it counts an unfinished line
  // held in `lines_`.
  if ((phase_ == Phase::Authenticating || phase_ == Phase::DataSent) && lines_.size() > dbus_longest_line) {
    finish(std::unexpected(
        Error::Transport{fmt::format("D-Bus: authentication line of more than {} bytes", dbus_longest_line)}));
  }
  if (phase_ == Phase::HelloSent) read_messages();
}

void DbusExchange::read_line(const std::string& line) {
  const std::string_view word = std::string_view(line).substr(0, line.find(' '));
  // On OK, BEGIN and the Hello call are queued together, and any bytes after the OK line are
  // treated as messages.
  if (word == "OK") {
    output_ += "BEGIN\r\n";
    output_ += marshal_method_call(hello_call(), hello_serial);
    messages_ += std::exchange(lines_, {});
    phase_ = Phase::HelloSent;
  } else if (word == "DATA" && phase_ == Phase::Authenticating) {
    output_ += "DATA\r\n";
    phase_ = Phase::DataSent;
  } else {
    finish(std::unexpected(Error::Service{"D-Bus authentication failed: " + line_excerpt(line)}));
  }
}

void DbusExchange::read_messages() {
  while (phase_ == Phase::HelloSent || phase_ == Phase::CallSent) {
    auto taken = take_message(messages_);
    if (!taken) return finish(std::unexpected(std::move(taken.error())));
    if (!*taken) return;
    const Message& message = **taken;
    const std::uint32_t expected = phase_ == Phase::HelloSent ? hello_serial : call_serial;
    // Only a method return (type 2) or error (type 3) with the expected reply serial counts.
    // Signals and replies to other serials are skipped, and the count of skipped messages runs
    // across both phases without being reset.
    if (message.reply_serial != expected || (message.type != 2 && message.type != 3)) {
      if (log_enabled(LogLevel::Trace)) {
        log_line(LogLevel::Trace, log_target,
                 fmt::format("D-Bus: skipped message {} of type {}", message.serial, message.type));
      }
      if (++skipped_ > dbus_most_skipped_messages) {
        return finish(std::unexpected(Error::Transport{
            fmt::format("D-Bus: no reply among the first {} messages", dbus_most_skipped_messages)}));
      }
      continue;
    }
    const std::string& member = phase_ == Phase::HelloSent ? hello_call().member : call_.member;
    // An error reply finishes with the error name, or "unknown error", and the start of its
    // message.
    if (message.type == 3) {
      return finish(std::unexpected(Error::Service{fmt::format(
          "D-Bus {} failed: {}{}", member, message.error_name.value_or("unknown error"), error_text(message))}));
    }
    // The reply to Hello queues the real call; the reply to the call finishes with success.
    if (phase_ == Phase::HelloSent) {
      output_ += marshal_method_call(call_, call_serial);
      phase_ = Phase::CallSent;
    } else {
      return finish({});
    }
  }
}

void DbusExchange::finish(std::expected<void, Error> result) {
  // Only the first result is kept, so a later event cannot replace an earlier outcome. Clearing
  // the output stops anything still queued from being written.
  if (!result_) result_ = std::move(result);
  phase_ = Phase::Finished;
  output_.clear();
}

}  // namespace corvanta
