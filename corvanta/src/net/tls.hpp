// TLS client sessions over any byte stream (a socket, or a session to a proxy that is itself
// reached over TLS), run on memory buffers so that a session never touches a socket directly.
// Roots come from SSL_CERT_FILE or REQUESTS_CA_BUNDLE when one names a usable bundle, else from
// the system's store; they are read once per process. Host names are sent as SNI and checked
// against the certificate; IP literals are checked as addresses. With verification off the
// certificate is not checked, but the handshake's own signatures still are.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <corvanta/error.hpp>
#include "net/stream.hpp"

namespace corvanta {

class TlsConfig;

// Whether the server's certificate is checked against the roots.
enum class PeerCheck { Verify, Skip };
// Which protocol the client offers through ALPN, if any.
enum class Alpn { None, Http11 };

// A client configuration: TLS 1.2 and 1.3, the roots when verifying, ALPN when asked for.
[[nodiscard]] std::expected<std::shared_ptr<const TlsConfig>, Error> tls_client_config(PeerCheck check,
                                                                                       Alpn alpn = Alpn::None);

// One configuration per verification setting, built on first use (with ALPN "http/1.1") and
// shared by every HTTP connection of the agent.
class TlsConfigCache {
 public:
  [[nodiscard]] std::expected<std::shared_ptr<const TlsConfig>, Error> get(bool verify);

 private:
  std::mutex mutex_;
  std::shared_ptr<const TlsConfig> verifying_;
  std::shared_ptr<const TlsConfig> unverified_;
};

// Whether the host can be a TLS server name (a DNS name or an IP literal); else
// "invalid TLS server name {host}: invalid dns name".
[[nodiscard]] std::expected<void, Error> tls_server_name(std::string_view host);

class TlsStream final : public ByteStream {
 public:
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  [[nodiscard]] std::expected<std::size_t, IoFailure> read_some(std::span<char> buffer) override;
  [[nodiscard]] std::expected<void, IoFailure> write_all(std::string_view bytes) override;
  // Takes in records that arrived while idle: session tickets and other handshake messages
  // leave the session quiet; plaintext, a close alert or the end of the stream do not.
  [[nodiscard]] IdleState poll_idle() override;
  [[nodiscard]] int socket_handle() const override;
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) override;

  // The tls-server-end-point (RFC 5929) or, for TLS 1.3, the tls-exporter (RFC 9266) binding.
  [[nodiscard]] std::optional<std::string> channel_binding(bool end_point) const;
  // The ALPN protocol the server chose; empty when none.
  [[nodiscard]] std::string negotiated_protocol() const;

  struct Impl;

 private:
  explicit TlsStream(std::unique_ptr<Impl> impl);
  friend std::expected<std::unique_ptr<TlsStream>, Error> tls_handshake(const std::shared_ptr<const TlsConfig>&,
                                                                        std::unique_ptr<ByteStream>,
                                                                        std::string_view, bool);
  std::unique_ptr<Impl> impl_;
};

// Runs the handshake over `inner` with `host` as server name. Failures: "TLS handshake: {}",
// "invalid TLS server name {}: {}", or the library's text when no session can be made.
[[nodiscard]] std::expected<std::unique_ptr<TlsStream>, Error> tls_handshake(const std::shared_ptr<const TlsConfig>& config,
                                                                            std::unique_ptr<ByteStream> inner,
                                                                            std::string_view host, bool verify);

}  // namespace corvanta
