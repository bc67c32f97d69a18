// The byte streams under the HTTP client and the socket conversations: a connected socket, and
// the interface a TLS session runs over (a socket, or another TLS session when the proxy itself
// is reached over TLS). Blocking with the socket's time-outs, and, when a deadline is set, never
// past it; a would-block result of a socket with a time-out is reported as `TimedOut`, and so is
// a read or write once the deadline has passed. Every send uses MSG_NOSIGNAL, so a peer that went
// away gives an error instead of SIGPIPE. One thread at a time per stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <corvanta/duration.hpp>
#include "http1/network_event.hpp"

namespace corvanta {

// What a non-blocking look at an idle stream found.
enum class IdleState : std::uint8_t { Quiet, Data, Closed };

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // One read; 0 means the peer ended the stream.
  [[nodiscard]] virtual std::expected<std::size_t, IoFailure> read_some(std::span<char> buffer) = 0;
  [[nodiscard]] virtual std::expected<void, IoFailure> write_all(std::string_view bytes) = 0;
  // Takes in, without blocking, whatever arrived while the stream was idle.
  [[nodiscard]] virtual IdleState poll_idle() = 0;
  // The descriptor of the TCP or Unix-domain socket at the bottom.
  [[nodiscard]] virtual int socket_handle() const = 0;
  // Bounds every later read and write of the socket at the bottom by an instant, besides the
  // socket's own time-outs, so a peer that trickles bytes cannot stretch one exchange without
  // end. None lifts the bound.
  virtual void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
};

// Owns a connected socket; closes it when dropped.
class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  [[nodiscard]] std::expected<std::size_t, IoFailure> read_some(std::span<char> buffer) override;
  [[nodiscard]] std::expected<void, IoFailure> write_all(std::string_view bytes) override;
  [[nodiscard]] IdleState poll_idle() override;
  [[nodiscard]] int socket_handle() const override { return fd_; }
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) override { deadline_ = deadline; }

 private:
  // False once the deadline has passed; otherwise the socket's time-out `option` is lowered to
  // the time left when it is longer.
  bool within_deadline(int option);

  int fd_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Receive and send time-outs of the socket: below 1 ms counts as 1 ms, whole milliseconds
// rounded up. Failures are ignored.
void set_socket_timeouts(int fd, Duration timeout);

// Resolves the host and tries each address in turn, sharing the time budget: each attempt gets
// the time left divided by the addresses left (at least 1 ms). TCP_NODELAY is set. Errors:
// the last attempt's, the resolver's, or "cannot resolve {host}".
[[nodiscard]] std::expected<std::unique_ptr<SocketStream>, IoFailure> connect_with_timeout(std::string_view host,
                                                                                          std::uint16_t port,
                                                                                          Duration timeout);

// A Unix-domain stream socket: a path, or an abstract name written with a leading "@" or NUL.
[[nodiscard]] std::expected<std::unique_ptr<SocketStream>, IoFailure> connect_local(std::string_view path);

// One datagram to a Unix-domain socket (a path or an abstract name as above).
[[nodiscard]] std::expected<void, IoFailure> send_local_datagram(std::string_view path, std::string_view data);

// The text of an errno value, and the failure kind it is.
[[nodiscard]] IoFailure io_failure_from_errno(int error);

}  // namespace corvanta
