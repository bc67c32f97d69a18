// A small D-Bus client for one method call on the user's session bus: where the bus listens, the
// wire format of the messages it writes and reads (little-endian, protocol version 1), and the
// conversation on a fresh connection: SASL EXTERNAL authentication, `Hello` to the bus (serial
// 1), the call (serial 2) and its reply. The conversation is an exchange machine that never
// touches the socket; the plan connects and drives it. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <corvanta/error.hpp>
#include "net/exchange_driver.hpp"
#include <corvanta/plan.hpp>

namespace corvanta {

class Environment;

// One method call; `body` is already marshalled (little-endian) for `signature`.
struct DbusCall {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
  std::string signature;
  std::string body;
};

// The first "unix:path" (a socket path) or "unix:abstract" (a NUL and the name) address of
// `DBUS_SESSION_BUS_ADDRESS`, else `XDG_RUNTIME_DIR` "/bus"; unsupported when neither gives one.
[[nodiscard]] std::expected<std::string, Error> session_bus_path(const Environment& env);

// Connects to the socket and runs the conversation for `call` to its reply.
[[nodiscard]] Plan dbus_call_step(std::string socket_path, DbusCall call);

// Wire values appended to a message part; alignment counts from the start of `out`, which must
// start on a multiple of 8 of the message.
void dbus_align(std::string& out, std::size_t alignment);
void write_dbus_u32(std::string& out, std::uint32_t value);
void write_dbus_i32(std::string& out, std::int32_t value);
// Padding to 4, the 32-bit length, the bytes and a NUL ("s" and "o").
void write_dbus_string(std::string& out, std::string_view text);
// The 8-bit length, the bytes and a NUL ("g").
void write_dbus_signature(std::string& out, std::string_view signature);

// The method-call message of `call` with `serial`.
[[nodiscard]] std::string marshal_method_call(const DbusCall& call, std::uint32_t serial);

// Messages read from the bus are refused above this size.
inline constexpr std::size_t dbus_largest_message = 1024 * 1024;
// The most messages that are no reply (signals, answers to others) one call waits through.
inline constexpr std::size_t dbus_most_skipped_messages = 1000;
// An authentication line the bus sends must end within this many bytes.
inline constexpr std::size_t dbus_longest_line = 16 * 1024;

// The conversation of one call on one connection. Its output starts with the authentication
// request; any failure finishes it with that error, and the first result is kept.
class DbusExchange final : public ExchangeMachine<void> {
 public:
  enum class Phase : std::uint8_t { Authenticating, DataSent, HelloSent, CallSent, Finished };

  explicit DbusExchange(DbusCall call);

  [[nodiscard]] ExchangeStep<void> next_step() override;
  void handle(const ExchangeEvent& event) override;
  [[nodiscard]] Phase phase() const { return phase_; }

 private:
  void received(std::string_view bytes);
  void read_line(const std::string& line);
  void read_messages();
  void finish(std::expected<void, Error> result);

  DbusCall call_;
  std::string output_;
  std::string lines_;
  std::string messages_;
  Phase phase_ = Phase::Authenticating;
  std::size_t skipped_ = 0;
  std::optional<std::expected<void, Error>> result_;
};

}  // namespace corvanta
