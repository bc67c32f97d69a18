// Socket conversations (mail, D-Bus) written as state machines that never touch a socket: the
// machine says what it needs next (write, read, upgrade to TLS, a channel binding, a pause, or
// its result) and is told what happened. `run_exchange` carries a machine out over a transport
// on the calling thread; transport failures reach the machine as events, which words the error.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <corvanta/duration.hpp>
#include <corvanta/error.hpp>
#include "http1/network_event.hpp"
#include <corvanta/machine.hpp>
#include "net/transport.hpp"

namespace corvanta {

namespace exchange_step {
struct Write { std::string bytes; };
struct Read {};
struct StartTls {};
struct ChannelBinding { bool end_point = true; };
struct Sleep { Duration duration; };
template <typename Result>
struct Done { std::expected<Result, Error> result; };
}  // namespace exchange_step

template <typename Result>
using ExchangeStep = std::variant<exchange_step::Write, exchange_step::Read, exchange_step::StartTls,
                                  exchange_step::ChannelBinding, exchange_step::Sleep, exchange_step::Done<Result>>;

namespace exchange_event {
struct Received { std::string_view bytes; };  // empty: the peer ended the stream
struct ReadFailed { IoFailure error; };
struct TlsStarted { std::expected<void, Error> result; };
struct ChannelBinding { std::optional<std::string> value; };
struct WriteFailed { IoFailure error; };
}  // namespace exchange_event

using ExchangeEvent = std::variant<exchange_event::Received, exchange_event::ReadFailed, exchange_event::TlsStarted,
                                   exchange_event::ChannelBinding, exchange_event::WriteFailed>;

template <typename Result>
class ExchangeMachine {
 public:
  virtual ~ExchangeMachine() = default;
  [[nodiscard]] virtual ExchangeStep<Result> next_step() = 0;
  virtual void handle(const ExchangeEvent& event) = 0;
};

// Runs the machine to its result. Without a sleeper, a machine that asks to wait ends with
// "waiting inside this exchange" (unsupported).
template <typename Result>
[[nodiscard]] std::expected<Result, Error> run_exchange(ExchangeMachine<Result>& machine, ExchangeTransport& transport,
                                                        Machine* sleeper, std::span<char> buffer) {
  for (;;) {
    auto step = machine.next_step();
    if (auto* write = std::get_if<exchange_step::Write>(&step)) {
      auto written = transport.write_all(write->bytes);
      if (written) written = transport.flush();
      if (!written) machine.handle(exchange_event::WriteFailed{written.error()});
    } else if (std::holds_alternative<exchange_step::Read>(step)) {
      auto count = transport.read(buffer);
      if (count) machine.handle(exchange_event::Received{std::string_view(buffer.data(), *count)});
      else machine.handle(exchange_event::ReadFailed{count.error()});
    } else if (std::holds_alternative<exchange_step::StartTls>(step)) {
      machine.handle(exchange_event::TlsStarted{transport.start_tls()});
    } else if (auto* binding = std::get_if<exchange_step::ChannelBinding>(&step)) {
      machine.handle(exchange_event::ChannelBinding{transport.channel_binding(binding->end_point)});
    } else if (auto* pause = std::get_if<exchange_step::Sleep>(&step)) {
      if (sleeper == nullptr) return std::unexpected(Error::Unsupported{"waiting inside this exchange"});
      sleeper->sleep(pause->duration);
    } else {
      return std::move(std::get<exchange_step::Done<Result>>(step).result);
    }
  }
}

// The mail and D-Bus conversations: a 4096-byte read buffer, pauses through the machine.
template <typename Result>
[[nodiscard]] std::expected<Result, Error> drive_smtp_exchange(ExchangeTransport& transport,
                                                               ExchangeMachine<Result>& conversation, Machine& machine) {
  std::array<char, 4096> buffer{};
  return run_exchange(conversation, transport, &machine, buffer);
}
template <typename Result>
[[nodiscard]] std::expected<Result, Error> drive_dbus_exchange(ExchangeTransport& transport,
                                                               ExchangeMachine<Result>& conversation, Machine& machine) {
  std::array<char, 4096> buffer{};
  return run_exchange(conversation, transport, &machine, buffer);
}

}  // namespace corvanta
