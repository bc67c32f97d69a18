/*
 * Connects to a resolved listen address with non-blocking sockets, sends one request and collects
 * the answer until the peer closes, with each wait bounded by poll against a deadline. connect_one
 * tries a single address, wait_for and remaining_ms turn deadlines into poll time-outs, and
 * exchange_once walks the resolved addresses, then sends and reads on the first socket that
 * connected.
 */
#include "sys/tcp_exchange.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "sys/last_error.hpp"
#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A passed deadline gives 0 rather than a negative value, which poll would take as waiting
  // forever.
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on the socket until the deadline; `timed_out` when it passes.
std::error_code wait_for(int socket, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{socket, events, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return {};
    if (ready == 0) return std::make_error_code(std::errc::timed_out);
    // An interruption loops back and recomputes the time left, so the deadline still holds.
    if (errno != EINTR) return last_error();
  }
}

// The address to connect to: a server listening on every address answers on loopback.
sockaddr_storage probe_address(const SocketAddress& resolved) {
  sockaddr_storage address{};
  std::memcpy(&address, resolved.bytes.data(), resolved.length);
  if (address.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    if (v4.sin_addr.s_addr == htonl(INADDR_ANY)) v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else if (address.ss_family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr)) v6.sin6_addr = in6addr_loopback;
  }
  return address;
}

std::expected<UniqueFd, std::error_code> connect_one(const SocketAddress& resolved, std::chrono::milliseconds limit) {
  const sockaddr_storage address = probe_address(resolved);
  UniqueFd socket(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return std::unexpected(last_error());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), resolved.length) == 0) return socket;
  // EINPROGRESS is the normal start of a non-blocking connect; the socket becoming writable marks
  // completion, and SO_ERROR tells whether it succeeded.
  if (errno != EINPROGRESS) return std::unexpected(last_error());
  if (auto waited = wait_for(socket.get(), POLLOUT, Clock::now() + limit)) return std::unexpected(waited);
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return std::unexpected(last_error());
  if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
  return socket;
}

}  // namespace

std::expected<TcpAnswer, std::error_code> exchange_once(std::string_view listen, std::string_view request,
                                                        const TcpExchangeLimits& limits) {
  auto resolved = resolve_listen_address(listen);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->empty()) return std::unexpected(make_error_code(AddressResolution::NoAddress));
  std::optional<UniqueFd> connected;
  std::error_code last;
  // Addresses are tried in order until one connects; if none does, the error of the last one tried
  // is returned.
  for (std::size_t index = 0; index < resolved->size() && !connected; ++index) {
    auto socket = connect_one((*resolved)[index], limits.connect);
    if (socket)
      connected = std::move(*socket);
    else
      last = socket.error();
  }
  if (!connected) return std::unexpected(last);
  const int socket = connected->get();
  // The deadline is taken before sending, so the send and the whole read share the one answer
  // limit.
  const auto deadline = Clock::now() + limits.answer;
  while (!request.empty()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE.
    const auto sent = ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      request.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto waited = wait_for(socket, POLLOUT, deadline)) return std::unexpected(waited);
    } else if (errno != EINTR) {
      return std::unexpected(last_error());
    }
  }
  TcpAnswer answer;
  char buffer[8192];
  while (answer.bytes.size() < limits.answer_bytes) {
    // Each read asks for no more than the room left: with a 65536-byte limit and 60000 bytes held,
    // it asks for at most 5536.
    const auto got = ::recv(socket, buffer, std::min(sizeof buffer, limits.answer_bytes - answer.bytes.size()), 0);
    if (got > 0) {
      answer.bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno == ESHUTDOWN || errno == ENOTCONN) {
      return answer;
    } else if (errno == ECONNRESET && !answer.bytes.empty()) {
      // A server that closes without reading the rest of the request resets the connection
      // after its answer: what came before the reset is the answer.
      return answer;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto waited = wait_for(socket, POLLIN, deadline)) return std::unexpected(waited);
    } else if (errno != EINTR) {
      return std::unexpected(last_error());
    }
  }
  // The loop reaches this point only by filling the limit, so an answer exactly answer_bytes long
  // is marked truncated even when the peer would have closed next.
  answer.truncated = true;
  return answer;
}

}  // namespace quarrytide::sys
