/*
 * Splits "host:port" into its parts, resolves it with getaddrinfo into raw stream socket
 * addresses, and tests literal addresses with inet_pton. Resolver failures become codes of their
 * own category, worded by gai_strerror except for the no-address value; a system failure keeps
 * errno's code.
 */
#include "sys/listen_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace quarrytide::sys {

namespace {

// SocketAddress must hold any sockaddr_storage, so that copying an addrinfo address into it cannot
// overrun.
static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::bytes));

// A literal address as read: the IPv4 one or the IPv6 one.
struct IpAddress {
  std::optional<in_addr> v4;
  std::optional<in6_addr> v6;
};

std::optional<IpAddress> read_ip_address(std::string_view text) {
  const std::string address(text);
  // Exactly one of the two members is set in any returned value.
  if (in_addr v4{}; ::inet_pton(AF_INET, address.c_str(), &v4) == 1) return IpAddress{.v4 = v4, .v6 = {}};
  if (in6_addr v6{}; ::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IpAddress{.v4 = {}, .v6 = v6};
  return std::nullopt;
}

class ResolutionCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "address resolution"; }
  std::string message(int value) const override {
    if (value == static_cast<int>(AddressResolution::NoAddress)) return "could not resolve to any addresses";
    return ::gai_strerror(value);
  }
};

}  // namespace

const std::error_category& address_resolution_category() {
  static const ResolutionCategory category;
  return category;
}

std::error_code make_error_code(AddressResolution value) {
  return std::error_code(static_cast<int>(value), address_resolution_category());
}

std::expected<ListenAddress, std::error_code> parse_listen_address(std::string_view listen) {
  // The last colon is used because an IPv6 host holds colons of its own: "[::1]:8080" gives host
  // "[::1]", stripped to "::1", and port "8080".
  const auto colon = listen.rfind(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(std::error_code(EAI_NONAME, address_resolution_category()));
  }
  ListenAddress parsed{std::string(listen.substr(0, colon)), std::string(listen.substr(colon + 1))};
  std::string& host = parsed.host;
  // Only a host that both opens and closes with a bracket loses them; an empty host or port passes
  // through unchecked.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return parsed;
}

std::expected<std::vector<SocketAddress>, std::error_code> resolve_listen_address(std::string_view listen) {
  auto parsed = parse_listen_address(listen);
  if (!parsed) return std::unexpected(parsed.error());
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV makes a port that is not a number fail, instead of being looked up as a service
  // name.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int failed = ::getaddrinfo(parsed->host.c_str(), parsed->port.c_str(), &hints, &found); failed != 0) {
    // EAI_SYSTEM means the cause is in errno, so it becomes a generic error code rather than a
    // resolver one.
    if (failed == EAI_SYSTEM) return std::unexpected(std::error_code(errno, std::generic_category()));
    return std::unexpected(std::error_code(failed, address_resolution_category()));
  }
  std::vector<SocketAddress> resolved;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    SocketAddress address;
    std::memcpy(address.bytes.data(), entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    resolved.push_back(address);
  }
  ::freeaddrinfo(found);
  return resolved;
}

bool is_ip_address(std::string_view text) { return read_ip_address(text).has_value(); }

bool is_loopback_ip_address(std::string_view text) {
  const auto address = read_ip_address(text);
  if (!address) return false;
  if (address->v4) return (ntohl(address->v4->s_addr) >> 24) == 127;
  return std::memcmp(&*address->v6, &in6addr_loopback, sizeof(in6_addr)) == 0;
}

}  // namespace quarrytide::sys
