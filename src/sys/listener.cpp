/*
 * Turns resolved addresses into listening stream sockets and reads back the address that a socket
 * is bound to. listen_on_address resolves the text, then hands each address to bind_listener in
 * resolver order until one binds. address_text and bound_address turn a socket address into
 * printable text and a port in host order.
 */
#include "sys/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sys/last_error.hpp"

namespace quarrytide::sys {

std::expected<UniqueFd, std::error_code> bind_listener(const SocketAddress& address) {
  sockaddr_storage storage{};
  // Copies no more than a sockaddr_storage holds, whatever the length says.
  std::memcpy(&storage, address.bytes.data(), std::min<std::size_t>(address.length, sizeof storage));
  const int family = storage.ss_family;
  // Non-blocking and close-on-exec from creation, so no exec in another thread can inherit the
  // socket between two calls.
  UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::unexpected(last_error());
  const int on = 1;
  // SO_REUSEADDR lets a restarted server bind the port while connections of the previous one
  // linger in TIME_WAIT.
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::unexpected(last_error());
  if (family == AF_INET6) {
    const int off = 0;
    // With IPV6_V6ONLY off, an IPv6 socket such as one bound to :: also takes IPv4 connections as
    // mapped addresses.
    if (::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
      return std::unexpected(last_error());
    }
  }
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&storage), address.length) != 0) {
    return std::unexpected(last_error());
  }
  if (::listen(socket.get(), listen_backlog) != 0) return std::unexpected(last_error());
  return socket;
}

std::expected<UniqueFd, std::error_code> listen_on_address(std::string_view listen) {
  auto addresses = resolve_listen_address(listen);
  if (!addresses) return std::unexpected(addresses.error());
  if (addresses->empty()) return std::unexpected(make_error_code(AddressResolution::NoAddress));
  std::error_code first;
  for (const SocketAddress& address : *addresses) {
    auto bound = bind_listener(address);
    if (bound) return bound;
    // The first failure is kept: when every address fails, it is the one reported, such as the
    // first address's EADDRINUSE.
    if (!first) first = bound.error();
  }
  return std::unexpected(first);
}

std::expected<BoundAddress, std::error_code> address_text(const SocketAddress& address) {
  sockaddr_storage storage{};
  std::memcpy(&storage, address.bytes.data(), std::min<std::size_t>(address.length, sizeof storage));
  char text[INET6_ADDRSTRLEN] = {};
  BoundAddress bound;
  if (storage.ss_family == AF_INET6) {
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&storage);
    if (!::inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text)) return std::unexpected(last_error());
    bound.port = ntohs(six->sin6_port);
  } else if (storage.ss_family == AF_INET) {
    const auto* four = reinterpret_cast<const sockaddr_in*>(&storage);
    if (!::inet_ntop(AF_INET, &four->sin_addr, text, sizeof text)) return std::unexpected(last_error());
    bound.port = ntohs(four->sin_port);
  } else {
    return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
  }
  bound.address = text;
  return bound;
}

std::expected<BoundAddress, std::error_code> bound_address(int socket) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  // getsockname reports the port the kernel chose when the socket was bound to port 0.
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::unexpected(last_error());
  SocketAddress address;
  std::memcpy(address.bytes.data(), &storage, length);
  address.length = length;
  return address_text(address);
}

}  // namespace quarrytide::sys
