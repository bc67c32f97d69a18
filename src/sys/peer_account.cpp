/*
 * Finds the user id that owns a local TCP client socket. Both socket addresses are first turned
 * into `End` values. The kernel's socket diagnostics are then asked over netlink, and when that
 * gives nothing, /proc/net/tcp or tcp6 is scanned. Both lookups search from the client's side: the
 * client's end is the source and the server's end the destination. A v4-mapped IPv6 address is
 * reduced to IPv4 first, so the connection is looked up among IPv4 sockets.
 */
#include "sys/peer_account.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

namespace {

// One end of a connection: its family, address bytes (4 or 16, network order) and port.
struct End {
  int family = AF_UNSPEC;
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
};

// Ports become host order here, while the address bytes stay in network order, as both lookups
// compare them that way.
std::optional<End> end_of(const sockaddr_storage& storage) {
  End end;
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    end.family = AF_INET;
    std::memcpy(end.address.data(), &v4.sin_addr, 4);
    end.port = ntohs(v4.sin_port);
    return end;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    end.port = ntohs(v6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      end.family = AF_INET;
      std::memcpy(end.address.data(), v6.sin6_addr.s6_addr + 12, 4);
    } else {
      end.family = AF_INET6;
      std::memcpy(end.address.data(), v6.sin6_addr.s6_addr, 16);
    }
    return end;
  }
  return std::nullopt;
}

std::optional<uid_t> ask_socket_diagnostics(const End& client, const End& server) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(client.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // Setting every state bit finds the socket whatever TCP state it is in.
  message.request.idiag_states = ~0u;
  // The client's socket: its source is the client's end, its destination the server's.
  message.request.id.idiag_sport = htons(client.port);
  message.request.id.idiag_dport = htons(server.port);
  std::memcpy(message.request.id.idiag_src, client.address.data(), client.family == AF_INET ? 4 : 16);
  std::memcpy(message.request.id.idiag_dst, server.address.data(), server.family == AF_INET ? 4 : 16);
  // NOCOOKIE in both words makes the kernel match by addresses and ports instead of by a socket
  // cookie.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // A zeroed netlink address with port id 0 names the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  alignas(nlmsghdr) std::array<char, 8192> answer{};
  // One recv reads one reply datagram, and the loop walks the messages in it.
  const ssize_t got = ::recv(fd.get(), answer.data(), answer.size(), 0);
  if (got <= 0) return std::nullopt;
  auto length = static_cast<unsigned>(got);
  for (auto* header = reinterpret_cast<nlmsghdr*>(answer.data()); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error, or the end
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // The ports are checked again, and a message for other ports is skipped.
    if (ntohs(found->id.idiag_sport) != client.port || ntohs(found->id.idiag_dport) != server.port) continue;
    return found->idiag_uid;
  }
  return std::nullopt;
}

// An address and port as /proc/net/tcp writes them: the address's 32-bit words in the host's
// order, each as eight hexadecimal digits, a colon, the port as four.
std::string proc_text(const End& end) {
  std::string text;
  const std::size_t words = end.family == AF_INET ? 1 : 4;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, end.address.data() + 4 * i, 4);
    std::array<char, 9> digits{};
    std::snprintf(digits.data(), digits.size(), "%08X", word);
    text += digits.data();
  }
  std::array<char, 6> port{};
  std::snprintf(port.data(), port.size(), ":%04X", end.port);
  return text + port.data();
}

std::optional<uid_t> read_proc_table(const End& client, const End& server) {
  // A table that cannot be opened yields no lines, and so none.
  std::ifstream table(client.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  const std::string source = proc_text(client);
  const std::string destination = proc_text(server);
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    long long uid = -1;
    // The eighth column is the uid, and a line that does not parse that far is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    // The client's own row has the client as local and the server as remote; the server's accepted
    // socket has the reverse pair and does not match.
    if (local == source && remote == destination && uid >= 0) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> peer_account(const sockaddr_storage& peer, const sockaddr_storage& local) {
  const auto client = end_of(peer);
  const auto server = end_of(local);
  // After mapped addresses are reduced, both ends of one connection share a family, so mixed
  // families name no connection.
  if (!client || !server || client->family != server->family) return std::nullopt;
  if (const auto found = ask_socket_diagnostics(*client, *server)) return found;
  return read_proc_table(*client, *server);
}

}  // namespace quarrytide::sys
