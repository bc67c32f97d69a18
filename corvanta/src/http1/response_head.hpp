#pragma once
// Reading a response head from the bytes a connection received: the status line, the headers
// (names lower-cased), the body framing and whether the connection may be reused. Interim 1xx
// responses are skipped. A head must end within 65,536 bytes, counting the interim responses
// before it, so that a server cannot keep a client reading "100 Continue" forever.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <corvanta/http1/header.hpp>
#include <corvanta/http1/method.hpp>
#include "http1/network_event.hpp"
#include "http1/wire_error.hpp"

namespace corvanta {

inline constexpr std::size_t max_response_head_bytes = 65536;

struct BodyFraming {
  enum class Kind { None, Length, Chunked, UntilClose };
  Kind kind = Kind::None;
  std::uint64_t length = 0;  // for `Length`
  bool operator==(const BodyFraming&) const = default;
};

struct ResponseHead {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // in order, names lower-cased
  BodyFraming framing;
  bool close = false;  // the connection must not be reused
};

// With a complete head at the front of `buffer`: the head, removed from the buffer with any
// interim responses before it (the bytes after it stay for the body). Without one yet: none.
// `interim_bytes` counts the bytes of the interim responses dropped so far, by earlier calls
// too; they share the head's limit. Errors are `Unconfirmed`.
[[nodiscard]] std::expected<std::optional<ResponseHead>, WireError> parse_response_head(std::string& buffer,
                                                                                       Method method,
                                                                                       std::size_t& interim_bytes);
// The same for a buffer read on its own.
[[nodiscard]] std::expected<std::optional<ResponseHead>, WireError> parse_response_head(std::string& buffer,
                                                                                       Method method);

// The comma-separated items of every header named `name` (lower case), in order, trimmed and
// lower-cased.
[[nodiscard]] std::vector<std::string> header_items(const std::vector<Header>& headers, std::string_view name);

// Digits only (for radix 16 also a-f and A-F), one optional leading "+", not empty, no overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_u64_radix(std::string_view text, unsigned radix);

// The head-receiving stage of one exchange: the read buffer and how far it was searched.
struct ResponseHeadReader {
  Method method = Method::Get;
  std::string buffer;
  std::size_t searched = 0;
  std::size_t interim_bytes = 0;  // of the interim responses dropped
};

// The connection closed (or was reset) before any byte of a response, interim ones included:
// the client may retry a request on a reused connection, or reports "connection closed before
// a response".
struct ClosedBeforeResponse {};
struct NeedMoreBytes {};
using HeadStep = std::variant<NeedMoreBytes, ResponseHead, ClosedBeforeResponse>;

[[nodiscard]] std::expected<HeadStep, WireError> receive_response_step(ResponseHeadReader& reader,
                                                                       const NetworkEvent& event);

}  // namespace corvanta
