// A listen address: "host:port", the host a literal IPv4 address, a bracketed IPv6 address or a
// name, the port a decimal number. The server binds the addresses it resolves to, and the local
// probe connects to them, so both read it here, beside the checks of a literal address that the
// web layer makes of a client and of a Host header. Resolving blocks (a name is looked up); safe
// from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarrytide::sys {

// Errors of resolving a listen address: the resolver's own (`gai_strerror` texts), and none found.
const std::error_category& address_resolution_category();
enum class AddressResolution { NoAddress = -10000 };
std::error_code make_error_code(AddressResolution value);

// The parts of a listen address: the host without its brackets, and the port as written.
struct ListenAddress {
  std::string host;
  std::string port;
  friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

// Splits at the last colon; an address without one is the resolver's `EAI_NONAME`.
[[nodiscard]] std::expected<ListenAddress, std::error_code> parse_listen_address(std::string_view listen);

// One resolved socket address of a stream socket, as bind(2) and connect(2) take it: the first
// `length` bytes of a `sockaddr_storage`, kept as bytes so that no system header reaches the
// includers.
struct SocketAddress {
  alignas(std::max_align_t) std::array<unsigned char, 128> bytes{};
  std::uint32_t length = 0;
};

// Every stream address `listen` resolves to, in the resolver's order; the unspecified addresses
// (0.0.0.0, ::) stay as they are. Fails with the parse's error or the resolver's; an empty list
// is no error here.
[[nodiscard]] std::expected<std::vector<SocketAddress>, std::error_code> resolve_listen_address(std::string_view listen);

// Whether `text` is a literal IP address: an IPv4 address in dotted-quad form or an IPv6 address
// without brackets, as inet_pton(3) reads them.
bool is_ip_address(std::string_view text);

// Whether `text` is a literal loopback address: one of 127.0.0.0/8, or ::1.
bool is_loopback_ip_address(std::string_view text);

}  // namespace quarrytide::sys

template <>
struct std::is_error_code_enum<quarrytide::sys::AddressResolution> : std::true_type {};
