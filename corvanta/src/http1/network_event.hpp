#pragma once
// What one read from a connection gave: bytes, the end of the stream or an I/O failure. The
// wire-format steps take these so that they never touch a socket themselves.

#include <string>
#include <string_view>
#include <variant>

#include "http1/wire_error.hpp"

namespace corvanta {

enum class IoErrorKind { TimedOut, ConnectionReset, ConnectionAborted, BrokenPipe, UnexpectedEof, Other };

struct IoFailure {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;
};

struct BytesReceived {
  std::string_view bytes;
};

struct EndOfStream {};

using NetworkEvent = std::variant<BytesReceived, EndOfStream, IoFailure>;

// A read failure while waiting for `stage` ("receive response", "receive body"): "timed out
// (stage)" or "stage: error". The request was sent, so it is `Unconfirmed`.
[[nodiscard]] WireError read_failure_error(const IoFailure& failure, std::string_view stage);

}  // namespace corvanta
