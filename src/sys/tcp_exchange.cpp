#include "sys/tcp_exchange.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

namespace {

class ResolutionCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "address resolution"; }
  std::string message(int value) const override {
    if (value == static_cast<int>(AddressResolution::NoAddress)) return "could not resolve to any addresses";
    return ::gai_strerror(value);
  }
};

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on the socket until the deadline; `timed_out` when it passes.
std::error_code wait_for(int socket, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{socket, events, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return {};
    if (ready == 0) return std::make_error_code(std::errc::timed_out);
    if (errno != EINTR) return last_error();
  }
}

struct Resolved {
  std::vector<sockaddr_storage> addresses;
  std::vector<socklen_t> lengths;
};

std::expected<Resolved, std::error_code> resolve(std::string_view listen) {
  const auto colon = listen.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(std::error_code(EAI_NONAME, address_resolution_category()));
  }
  std::string host(listen.substr(0, colon));
  const std::string port(listen.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int failed = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); failed != 0) {
    if (failed == EAI_SYSTEM) return std::unexpected(last_error());
    return std::unexpected(std::error_code(failed, address_resolution_category()));
  }
  Resolved resolved;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    sockaddr_storage address{};
    std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
    // A server listening on every address answers on loopback.
    if (address.ss_family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      if (v4.sin_addr.s_addr == htonl(INADDR_ANY)) v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (address.ss_family == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      if (IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr)) v6.sin6_addr = in6addr_loopback;
    }
    resolved.addresses.push_back(address);
    resolved.lengths.push_back(entry->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return resolved;
}

std::expected<UniqueFd, std::error_code> connect_one(const sockaddr_storage& address, socklen_t length,
                                                     std::chrono::milliseconds limit) {
  UniqueFd socket(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return std::unexpected(last_error());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return socket;
  if (errno != EINPROGRESS) return std::unexpected(last_error());
  if (auto waited = wait_for(socket.get(), POLLOUT, Clock::now() + limit)) return std::unexpected(waited);
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return std::unexpected(last_error());
  if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
  return socket;
}

}  // namespace

const std::error_category& address_resolution_category() {
  static const ResolutionCategory category;
  return category;
}

std::error_code make_error_code(AddressResolution value) {
  return std::error_code(static_cast<int>(value), address_resolution_category());
}

std::expected<TcpAnswer, std::error_code> exchange_once(std::string_view listen, std::string_view request,
                                                        const TcpExchangeLimits& limits) {
  auto resolved = resolve(listen);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->addresses.empty()) return std::unexpected(make_error_code(AddressResolution::NoAddress));
  std::optional<UniqueFd> connected;
  std::error_code last;
  for (std::size_t index = 0; index < resolved->addresses.size() && !connected; ++index) {
    auto socket = connect_one(resolved->addresses[index], resolved->lengths[index], limits.connect);
    if (socket)
      connected = std::move(*socket);
    else
      last = socket.error();
  }
  if (!connected) return std::unexpected(last);
  const int socket = connected->get();
  const auto deadline = Clock::now() + limits.answer;
  while (!request.empty()) {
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
  answer.truncated = true;
  return answer;
}

}  // namespace quarrytide::sys
