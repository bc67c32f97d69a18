// The byte stream a socket conversation (mail, D-Bus) talks to: `ExchangeTransport`, and the
// `TransportStream` the system machine's TCP and local-socket connect hands out. A stream starts
// plain and can be upgraded to TLS once, in place (STARTTLS); while an upgrade holds the socket,
// and after one failed, the stream is unavailable. One thread at a time per stream.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <corvanta/error.hpp>
#include "http1/network_event.hpp"
#include "net/stream.hpp"
#include "net/tls.hpp"

namespace corvanta {

class ExchangeTransport {
 public:
  virtual ~ExchangeTransport() = default;
  // One read; 0 means the peer ended the stream.
  [[nodiscard]] virtual std::expected<std::size_t, IoFailure> read(std::span<char> buffer) = 0;
  [[nodiscard]] virtual std::expected<void, IoFailure> write_all(std::string_view bytes) = 0;
  [[nodiscard]] virtual std::expected<void, IoFailure> flush() = 0;
  [[nodiscard]] virtual std::expected<void, Error> start_tls() = 0;
  virtual void prepare() {}
  [[nodiscard]] virtual std::optional<std::string> channel_binding(bool end_point) const = 0;
  // Fills the whole buffer; "failed to fill whole buffer" when the stream ends first.
  [[nodiscard]] std::expected<void, IoFailure> read_exact(std::span<char> buffer);
};

class TransportStream final : public ExchangeTransport {
 public:
  // A plain stream over a connected socket; `host` is the name a later upgrade verifies.
  TransportStream(std::unique_ptr<ByteStream> socket, std::string host, bool verify);

  [[nodiscard]] std::expected<std::size_t, IoFailure> read(std::span<char> buffer) override;
  [[nodiscard]] std::expected<void, IoFailure> write_all(std::string_view bytes) override;
  [[nodiscard]] std::expected<void, IoFailure> flush() override { return {}; }
  [[nodiscard]] std::expected<void, Error> start_tls() override;
  [[nodiscard]] std::optional<std::string> channel_binding(bool end_point) const override;
  [[nodiscard]] bool is_tls() const { return std::holds_alternative<std::unique_ptr<TlsStream>>(state_); }

  friend std::expected<void, Error> starttls_upgrade(TransportStream& stream);
  friend std::optional<std::string> tls_channel_binding(const TransportStream& stream, bool end_point);

 private:
  struct Unavailable {};
  ByteStream* stream() const;

  std::variant<std::unique_ptr<ByteStream>, std::unique_ptr<TlsStream>, Unavailable> state_;
  std::string host_;
  bool verify_;
};

// Upgrades a plain stream to TLS with a fresh configuration (no ALPN). "connection already uses
// TLS" when it is not plain; a failed handshake leaves the stream unavailable.
[[nodiscard]] std::expected<void, Error> starttls_upgrade(TransportStream& stream);
[[nodiscard]] std::optional<std::string> tls_channel_binding(const TransportStream& stream, bool end_point);

// Takes one line (up to a line feed, without it and a CR before it) from the front of a
// conversation's receive buffer; none while no line feed has arrived.
[[nodiscard]] std::optional<std::string> transport_read_line(std::string& buffer);

}  // namespace corvanta
