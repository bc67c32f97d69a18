// The server's listening socket: bound to the first address of a listen text that can be bound,
// with the port reusable at once after a restart (no wait for connections of the earlier process
// in TIME_WAIT), an IPv6 socket also taking IPv4 connections, a backlog of 128, non-blocking and
// closed on exec.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "sys/listen_address.hpp"
#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

inline constexpr int listen_backlog = 128;

// A listening socket on `address`, or the error of the step that failed.
[[nodiscard]] std::expected<UniqueFd, std::error_code> bind_listener(const SocketAddress& address);

// Resolves `listen` and binds its addresses in the resolver's order; the first that binds is the
// listener. No address: `AddressResolution::NoAddress`. Every address failing: the first one's
// error.
[[nodiscard]] std::expected<UniqueFd, std::error_code> listen_on_address(std::string_view listen);

// The address a socket is bound to: its canonical text (IPv6 without brackets) and its port.
struct BoundAddress {
  std::string address;
  std::uint16_t port = 0;
};
[[nodiscard]] std::expected<BoundAddress, std::error_code> bound_address(int socket);
// The same of a resolved address.
[[nodiscard]] std::expected<BoundAddress, std::error_code> address_text(const SocketAddress& address);

}  // namespace quarrytide::sys
