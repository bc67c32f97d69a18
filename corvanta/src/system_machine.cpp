/*
 * Implements the network and host side of the system machine. HTTP exchanges go to http_execute
 * with the machine's agent. Connections, either TCP through a "host:port" address or local through
 * a socket path, become a TransportStream that carries a per-read time-out and one overall
 * deadline, optionally upgraded to TLS before it is returned. Datagrams go to a local socket or to
 * the first resolved address of a "host:port". The constructor gives the agent fresh caches when
 * it has none.
 */
#include <corvanta/system_machine.hpp>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include <corvanta/env.hpp>
#include "http1/exchange.hpp"
#include "net/stream.hpp"
#include "net/transport.hpp"

namespace corvanta {

namespace {

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// "host:port" or "[v6]:port".
std::optional<HostPort> split_address(std::string_view address) {
  // The last colon separates the port, so a bracketed IPv6 literal can hold colons. For example,
  // "[::1]:514" gives host "::1" and port 514.
  const auto colon = address.rfind(':');
  // A colon at position 0 means an empty host, and rejecting it here also keeps host.front()
  // valid.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  if (host.front() == '[') {
    // "[" with no closing bracket is rejected. "[]" leaves an empty host, which is rejected below.
    if (host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  }
  std::uint16_t port = 0;
  // Parsing into a uint16_t fails for 65536 and up. An empty port fails parsing, and trailing
  // characters fail the end check. Port 0 is accepted.
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc() || end != port_text.data() + port_text.size() || host.empty()) return std::nullopt;
  return HostPort{std::string(host), port};
}

Error invalid_address(std::string_view address) { return Error::Transport{"invalid address " + std::string(address)}; }

std::string errno_text(int error) { return std::strerror(error); }  // NOLINT(concurrency-mt-unsafe)

}  // namespace

SystemMachine::SystemMachine(Agent agent) : agent_(std::move(agent)) {
  // Only a missing cache set is replaced; caches the caller supplied are kept.
  if (!agent_.caches) agent_.caches = new_agent_caches();
}

std::shared_ptr<SystemMachine> system_machine() { return std::make_shared<SystemMachine>(agent_with_defaults()); }

HttpResult SystemMachine::http_exchange(const HttpRequest& request) { return http_execute(agent_, request); }

std::expected<std::shared_ptr<ExchangeTransport>, Error> SystemMachine::tcp_connect(const ConnectRequest& request) {
  // The whole conversation (mail, D-Bus) has the time an HTTP exchange with these time-outs has:
  // a peer that answers a line at a time just inside each read's time-out is cut off there.
  const auto deadline = saturating_deadline(
      std::chrono::steady_clock::now(),
      exchange_time_limit(HttpRequest{.connect_timeout = request.connect_timeout, .read_timeout = request.read_timeout}));
  std::unique_ptr<SocketStream> socket;
  std::string host;
  if (request.local_socket) {
    // For a local socket the address is a path and is not split. host stays empty for the stream.
    auto connected = connect_local(request.address);
    if (!connected) return std::unexpected(Error::Transport{request.address + ": " + connected.error().text});
    socket = std::move(*connected);
  } else {
    auto target = split_address(request.address);
    if (!target) return std::unexpected(invalid_address(request.address));
    auto connected = connect_with_timeout(target->host, target->port, request.connect_timeout);
    if (!connected) {
      return std::unexpected(
          Error::Transport{target->host + ":" + std::to_string(target->port) + ": " + connected.error().text});
    }
    socket = std::move(*connected);
    host = std::move(target->host);
  }
  // Each read has its own time-out, and the deadline above bounds the whole conversation on top of
  // it.
  set_socket_timeouts(socket->socket_handle(), request.read_timeout);
  socket->set_deadline(deadline);
  auto stream = std::make_shared<TransportStream>(std::move(socket), std::move(host), request.verify);
  if (request.tls_at_once) {
    // With tls_at_once the upgrade happens before the stream is returned. On failure the stream is
    // dropped and only the error is returned.
    if (auto upgraded = starttls_upgrade(*stream); !upgraded) return std::unexpected(upgraded.error());
  }
  return stream;
}

std::expected<void, Error> SystemMachine::send_datagram(const DatagramRequest& request) {
  const auto send_on = [&](int fd, const sockaddr* address, socklen_t length) -> std::expected<void, Error> {
    // MSG_NOSIGNAL reports a failed send as an error instead of raising SIGPIPE.
    const auto sent = ::sendto(fd, request.data.data(), request.data.size(), MSG_NOSIGNAL, address, length);
    // errno is saved before close, which may change it. The descriptor is closed whether or not
    // the send succeeded.
    const int error = errno;
    ::close(fd);
    if (sent < 0) return std::unexpected(Error::Transport{errno_text(error)});
    return {};
  };
  if (request.local_socket) {
    auto sent = send_local_datagram(request.address, request.data);
    if (!sent) return std::unexpected(Error::Transport{request.address + ": " + sent.error().text});
    return {};
  }
  auto target = split_address(request.address);
  if (!target) return std::unexpected(invalid_address(request.address));
  addrinfo hints{};
  // The family is left unspecified, so IPv4 and IPv6 results are both accepted. AI_NUMERICSERV
  // matches the numeric port passed in.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(target->port);
  if (const int status = ::getaddrinfo(target->host.c_str(), port.c_str(), &hints, &list); status != 0) {
    if (status == EAI_NONAME || status == EAI_NODATA) return std::unexpected(Error::Transport{"cannot resolve " + target->host});
    return std::unexpected(Error::Transport{::gai_strerror(status)});
  }
  // Only the first result is used. It is copied out before freeaddrinfo releases the list.
  const addrinfo first = *list;
  sockaddr_storage address{};
  std::memcpy(&address, first.ai_addr, first.ai_addrlen);
  ::freeaddrinfo(list);
  const int fd = ::socket(first.ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error::Transport{errno_text(errno)});
  // The socket is bound to the family's any-address with port 0 before sending. The length follows
  // the family: sockaddr_in6 for AF_INET6, otherwise sockaddr_in.
  sockaddr_storage any{};
  any.ss_family = static_cast<sa_family_t>(first.ai_family);
  const socklen_t any_length = first.ai_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), any_length) != 0) {  // NOLINT
    const int error = errno;
    ::close(fd);
    return std::unexpected(Error::Transport{errno_text(error)});
  }
  return send_on(fd, reinterpret_cast<const sockaddr*>(&address), first.ai_addrlen);  // NOLINT
}

std::expected<void, Error> SystemMachine::show_toast(const ToastRequest&) {
  // This machine always answers that toasts are unsupported.
  return std::unexpected(Error::Unsupported{"Windows toast notifications"});
}

void SystemMachine::sleep(Duration duration) { std::this_thread::sleep_for(duration.as_chrono()); }

std::shared_ptr<const Environment> SystemMachine::shared_handle() { return system_env(); }

}  // namespace corvanta
