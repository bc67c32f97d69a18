#pragma once
// Reading a response body under a limit, for each framing: a known length, chunked (extensions
// ignored, trailers dropped) or until the connection closes. Every body is bounded: a limit of 0
// stands for `zero_limit_body_cap`, never for "no limit"; the trailers of a chunked body, like a
// head, must end within 65,536 bytes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "http1/network_event.hpp"
#include "http1/response_head.hpp"
#include "http1/wire_error.hpp"

namespace corvanta {

// What a limit of 0 stands for.
inline constexpr std::uint64_t zero_limit_body_cap = 8 * 1024 * 1024;
inline constexpr std::size_t max_chunk_line_bytes = 65536;

struct BodyReader {
  enum class Mode { Length, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose, Done };
  Mode mode = Mode::Done;
  std::uint64_t remaining = 0;  // bytes still expected (length, chunk data)
  std::string body;
  std::uint64_t limit = zero_limit_body_cap;
  // Received bytes not consumed yet start at `buffer_start`; when the body is done, the rest are
  // bytes beyond the body (they prevent reuse of the connection).
  std::string buffer;
  std::size_t buffer_start = 0;
  std::size_t line_searched = 0;
  std::size_t trailer_bytes = 0;  // of the trailer lines taken, with their CR LF
  std::optional<WireError> failure;  // set up already failed (a length above the limit)
};

enum class BodyProgress { NeedMore, Done };

// Sets a reader up for the framing; `buffer` holds the bytes received after the head. A length
// above the limit fails before any byte is read; room for a length is reserved up to 1 MiB.
[[nodiscard]] BodyReader begin_response_body(const BodyFraming& framing, std::uint64_t limit, std::string buffer);

// Consumes what it can of the buffered bytes. Limit failures are `Transport`, framing failures
// (and "the response trailers are too large") `Unconfirmed`; a body of exactly the limit is
// accepted.
[[nodiscard]] std::expected<BodyProgress, WireError> read_body_with_limit(BodyReader& reader);

[[nodiscard]] std::expected<BodyProgress, WireError> receive_body_step(BodyReader& reader, const NetworkEvent& event);

// The bytes of the buffer not consumed by the body.
[[nodiscard]] std::string leftover_bytes(const BodyReader& reader);

// One line up to the first CR LF (UTF-8 with replacement), removed with its CR LF from the
// buffer; none while more bytes are needed; "bad chunk framing" past 65,536 bytes without one.
[[nodiscard]] std::expected<std::optional<std::string>, WireError> take_crlf_line(std::string& buffer);

}  // namespace corvanta
