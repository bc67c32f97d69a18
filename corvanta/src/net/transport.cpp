/*
 * Puts the conversation interface over a stream that holds the plain socket, the TLS session that
 * replaced it, or nothing while an upgrade runs or after one failed. Reads and writes go to
 * whichever stream is held, and "connection unavailable" is returned when none is. The upgrade
 * moves the socket out of the variant before the handshake, so a failure leaves the stream
 * unavailable and the socket is dropped with the failed session.
 */
#include "net/transport.hpp"

#include "text.hpp"

namespace corvanta {

namespace {
const IoFailure unavailable_failure{IoErrorKind::Other, "connection unavailable"};
}  // namespace

// Each read shrinks the view by what it delivered; on a failure, bytes already read stay at the
// front of the buffer.
std::expected<void, IoFailure> ExchangeTransport::read_exact(std::span<char> buffer) {
  while (!buffer.empty()) {
    auto count = read(buffer);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return std::unexpected(IoFailure{IoErrorKind::UnexpectedEof, "failed to fill whole buffer"});
    buffer = buffer.subspan(*count);
  }
  return {};
}

TransportStream::TransportStream(std::unique_ptr<ByteStream> socket, std::string host, bool verify)
    : state_(std::move(socket)), host_(std::move(host)), verify_(verify) {}

ByteStream* TransportStream::stream() const {
  if (const auto* plain = std::get_if<std::unique_ptr<ByteStream>>(&state_)) return plain->get();
  if (const auto* tls = std::get_if<std::unique_ptr<TlsStream>>(&state_)) return tls->get();
  return nullptr;
}

std::expected<std::size_t, IoFailure> TransportStream::read(std::span<char> buffer) {
  ByteStream* current = stream();
  if (current == nullptr) return std::unexpected(unavailable_failure);
  return current->read_some(buffer);
}

std::expected<void, IoFailure> TransportStream::write_all(std::string_view bytes) {
  ByteStream* current = stream();
  if (current == nullptr) return std::unexpected(unavailable_failure);
  return current->write_all(bytes);
}

std::expected<void, Error> TransportStream::start_tls() { return starttls_upgrade(*this); }

std::optional<std::string> TransportStream::channel_binding(bool end_point) const {
  return tls_channel_binding(*this, end_point);
}

std::expected<void, Error> starttls_upgrade(TransportStream& stream) {
  auto* plain = std::get_if<std::unique_ptr<ByteStream>>(&stream.state_);
  if (plain == nullptr) return std::unexpected(Error::Transport{"connection already uses TLS"});
  std::unique_ptr<ByteStream> socket = std::move(*plain);
  stream.state_ = TransportStream::Unavailable{};
  // A fresh configuration is built for each upgrade, without ALPN, instead of the shared HTTP ones
  // from TlsConfigCache.
  auto config = tls_client_config(stream.verify_ ? PeerCheck::Verify : PeerCheck::Skip);
  if (!config) return std::unexpected(config.error());
  auto session = tls_handshake(*config, std::move(socket), stream.host_, stream.verify_);
  if (!session) return std::unexpected(session.error());
  stream.state_ = std::move(*session);
  return {};
}

std::optional<std::string> tls_channel_binding(const TransportStream& stream, bool end_point) {
  const auto* tls = std::get_if<std::unique_ptr<TlsStream>>(&stream.state_);
  if (tls == nullptr) return std::nullopt;
  return (*tls)->channel_binding(end_point);
}

// For example "OK\r\nrest" gives "OK" and leaves "rest". Only a CR just before the line feed is
// removed, and bytes that are not valid UTF-8 are decoded lossily.
std::optional<std::string> transport_read_line(std::string& buffer) {
  const auto end = buffer.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string_view line(buffer.data(), end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string text = decode_utf8_lossy(line);
  buffer.erase(0, end + 1);
  return text;
}

}  // namespace corvanta
