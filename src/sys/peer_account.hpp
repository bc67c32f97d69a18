// The account that owns the other end of a TCP connection made on this computer. The kernel keeps
// the owner of every socket: a server learns it for a connection whose client is in its own
// network namespace, and for nothing else (a client on another computer has no socket here).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace quarrytide::sys {

// The user id that owns the client socket of the connection from `peer` to `local` (the
// accepted socket's remote and local addresses, IPv4 or IPv6; an IPv4 address mapped into IPv6
// stands for the IPv4 one). Asks the kernel's socket diagnostics (NETLINK_SOCK_DIAG) first and
// reads /proc/net/tcp or tcp6 when that fails. None when no such socket is found: the client is
// on another computer or in another network namespace, or it has closed already.
[[nodiscard]] std::optional<uid_t> peer_account(const sockaddr_storage& peer, const sockaddr_storage& local);

}  // namespace quarrytide::sys
