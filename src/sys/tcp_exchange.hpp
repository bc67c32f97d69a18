// One short request and answer over a plain TCP connection to a listen address
// (`sys/listen_address.hpp`), as a local probe of a running server uses it. Every wait is
// bounded: the connection, the whole answer and its size. Blocking; safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "sys/listen_address.hpp"

namespace quarrytide::sys {

struct TcpExchangeLimits {
  std::chrono::milliseconds connect{10'000};  // for each address tried
  std::chrono::milliseconds answer{10'000};   // from the end of the request to the peer's close
  std::size_t answer_bytes = 64 * 1024;       // reading stops here
};

struct TcpAnswer {
  std::string bytes;
  bool truncated = false;  // the answer reached the size limit before the peer closed
};

// Resolves `listen`, turns the unspecified addresses (0.0.0.0, ::) into loopback, connects to the
// first address that accepts, sends `request` whole, and reads until the peer closes the
// connection. Fails with the resolver's error, `NoAddress`, the last address's connection error,
// a send or read error, or `std::errc::timed_out` when a limit passes.
[[nodiscard]] std::expected<TcpAnswer, std::error_code> exchange_once(std::string_view listen,
                                                                      std::string_view request,
                                                                      const TcpExchangeLimits& limits = {});

}  // namespace quarrytide::sys
