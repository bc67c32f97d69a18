/*
 * Reads an HTTP/1 response body step by step as bytes arrive, under a byte limit.
 * `begin_response_body` picks the starting mode from the framing. `receive_body_step` appends each
 * received block to `buffer` and calls `read_body_with_limit`, which runs `advance` until it
 * reports that more bytes are needed, then compacts the buffer. Consumed input is tracked by
 * `buffer_start` rather than by erasing it. `line_searched` lets a line search resume where the
 * last one stopped, and a stored `failure` makes every later call fail the same way.
 */
#include "http1/body_reader.hpp"

#include <algorithm>

#include "text.hpp"

namespace corvanta {
namespace {

using Mode = BodyReader::Mode;

// Caps the up-front reservation, so a large declared length does not allocate its whole size
// before any byte has arrived.
constexpr std::uint64_t max_reserved_body = 1024 * 1024;

WireError over_limit(const BodyReader& reader) {
  return transport_failure("the response body is larger than request limit: " + std::to_string(reader.limit));
}

std::size_t available(const BodyReader& reader) { return reader.buffer.size() - reader.buffer_start; }

// Moves up to `reader.remaining` buffered bytes into the body.
void move_expected_bytes(BodyReader& reader) {
  // Takes the smaller of what the frame still expects and what is buffered, so bytes of the next
  // frame stay in the buffer; the result fits `size_t` because it is at most `available`.
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(reader.remaining, available(reader)));
  reader.body.append(reader.buffer, reader.buffer_start, count);
  reader.buffer_start += count;
  reader.remaining -= count;
}

std::expected<std::optional<std::string>, WireError> take_line(BodyReader& reader) {
  // Resumes one byte before the end of the last search, so a CR at the old end and an LF in new
  // data still match; e.g. "5\r" searched gives `line_searched` 2, and the next search starts at
  // 1.
  const auto from = std::max(reader.buffer_start, reader.line_searched > 0 ? reader.line_searched - 1 : 0);
  const auto end = reader.buffer.find("\r\n", from);
  if (end == std::string::npos) {
    // An unterminated line may not grow past `max_chunk_line_bytes`; below that, the scanned end
    // is kept and the caller waits for more bytes.
    if (available(reader) > max_chunk_line_bytes) return std::unexpected(unconfirmed_failure("bad chunk framing"));
    reader.line_searched = reader.buffer.size();
    return std::nullopt;
  }
  auto line = decode_utf8_lossy(std::string_view(reader.buffer).substr(reader.buffer_start, end - reader.buffer_start));
  reader.buffer_start = end + 2;
  reader.line_searched = reader.buffer_start;
  return line;
}

std::expected<bool, WireError> read_chunk_size(BodyReader& reader) {
  const auto line = take_line(reader);
  if (!line) return std::unexpected(line.error());
  if (!*line) return false;
  std::string_view text = **line;
  // Chunk extensions after ';' are cut off before parsing, e.g. "1a;x=y" becomes "1a", which is 26
  // in hex.
  text = trim_unicode(text.substr(0, text.find(';')));
  const auto size = parse_u64_radix(text, 16);
  if (!size) return std::unexpected(unconfirmed_failure("bad chunk size"));
  if (*size == 0) {
    reader.mode = Mode::Trailers;
  } else if (*size > reader.limit - reader.body.size()) {
    return std::unexpected(over_limit(reader));
  } else {
    reader.mode = Mode::ChunkData;
    reader.remaining = *size;
  }
  return true;
}

// One step of the state machine; false when more bytes are needed.
std::expected<bool, WireError> advance(BodyReader& reader) {
  switch (reader.mode) {
    case Mode::Length:
      move_expected_bytes(reader);
      if (reader.remaining > 0) return false;
      reader.mode = Mode::Done;
      return true;
    case Mode::ChunkSize:
      return read_chunk_size(reader);
    case Mode::ChunkData:
      move_expected_bytes(reader);
      if (reader.remaining > 0) return false;
      reader.mode = Mode::ChunkEnd;
      return true;
    case Mode::ChunkEnd:
    case Mode::Trailers: {
      // The start is saved so that the trailer count includes the CR LF that `take_line` skips.
      const std::size_t line_start = reader.buffer_start;
      const auto line = take_line(reader);
      if (!line) return std::unexpected(line.error());
      if (!*line) return false;
      if (reader.mode == Mode::ChunkEnd) {
        // The CR LF that ends chunk data must stand alone; any other bytes there are a framing
        // error.
        if (!(*line)->empty()) return std::unexpected(unconfirmed_failure("bad chunk"));
        reader.mode = Mode::ChunkSize;
        return true;
      }
      reader.trailer_bytes += reader.buffer_start - line_start;
      if (reader.trailer_bytes > max_response_head_bytes) {
        return std::unexpected(unconfirmed_failure("the response trailers are too large"));
      }
      // Trailer lines are counted but not kept; the first empty line ends the body.
      if ((*line)->empty()) reader.mode = Mode::Done;
      return true;
    }
    case Mode::UntilClose:
      if (available(reader) > reader.limit - reader.body.size()) return std::unexpected(over_limit(reader));
      reader.body.append(reader.buffer, reader.buffer_start);
      reader.buffer_start = reader.buffer.size();
      // Takes everything buffered and always waits for more, since only the end of the stream ends
      // this kind of body.
      return false;
    case Mode::Done:
      return false;
  }
  return false;
}

void compact(BodyReader& reader) {
  // Erases only once the consumed prefix is at least half the buffer, so each erase moves no more
  // bytes than it frees; e.g. size 100, start 60, `line_searched` 80 gives size 40, start 0,
  // `line_searched` 20.
  if (reader.buffer_start == 0 || reader.buffer_start < reader.buffer.size() / 2) return;
  reader.buffer.erase(0, reader.buffer_start);
  reader.line_searched = reader.line_searched > reader.buffer_start ? reader.line_searched - reader.buffer_start : 0;
  reader.buffer_start = 0;
}

}  // namespace

BodyReader begin_response_body(const BodyFraming& framing, std::uint64_t limit, std::string buffer) {
  BodyReader reader;
  reader.limit = limit == 0 ? zero_limit_body_cap : limit;
  reader.buffer = std::move(buffer);
  switch (framing.kind) {
    case BodyFraming::Kind::None:
      reader.mode = Mode::Done;
      break;
    case BodyFraming::Kind::Length:
      if (framing.length > reader.limit) {
        // The failure is stored and `mode` keeps its default `Done`, so the first read reports it
        // before any byte is taken.
        reader.failure = over_limit(reader);
        break;
      }
      reader.mode = framing.length == 0 ? Mode::Done : Mode::Length;
      reader.remaining = framing.length;
      reader.body.reserve(static_cast<std::size_t>(std::min(framing.length, max_reserved_body)));
      break;
    case BodyFraming::Kind::Chunked:
      reader.mode = Mode::ChunkSize;
      break;
    case BodyFraming::Kind::UntilClose:
      reader.mode = Mode::UntilClose;
      break;
  }
  return reader;
}

std::expected<BodyProgress, WireError> read_body_with_limit(BodyReader& reader) {
  // A stored failure is returned again on every later call.
  if (reader.failure) return std::unexpected(*reader.failure);
  while (true) {
    const auto moved = advance(reader);
    if (!moved) {
      reader.failure = moved.error();
      return std::unexpected(moved.error());
    }
    if (!*moved) break;
  }
  compact(reader);
  return reader.mode == Mode::Done ? BodyProgress::Done : BodyProgress::NeedMore;
}

std::expected<BodyProgress, WireError> receive_body_step(BodyReader& reader, const NetworkEvent& event) {
  if (const auto* received = std::get_if<BytesReceived>(&event)) {
    reader.buffer.append(received->bytes);
    return read_body_with_limit(reader);
  }
  if (std::holds_alternative<EndOfStream>(event)) {
    if (reader.failure) return std::unexpected(*reader.failure);
    // End of stream completes a body framed by the close and leaves a finished body finished; in
    // any other mode the body was cut short.
    if (reader.mode == Mode::UntilClose || reader.mode == Mode::Done) {
      reader.mode = Mode::Done;
      return BodyProgress::Done;
    }
    return std::unexpected(unconfirmed_failure("connection closed before the body ended"));
  }
  return std::unexpected(read_failure_error(std::get<IoFailure>(event), "receive body"));
}

std::string leftover_bytes(const BodyReader& reader) { return reader.buffer.substr(reader.buffer_start); }

// Unlike `take_line`, this works on a bare buffer, erases the line with its CR LF, and scans from
// the start every time.
std::expected<std::optional<std::string>, WireError> take_crlf_line(std::string& buffer) {
  const auto end = buffer.find("\r\n");
  if (end == std::string::npos) {
    if (buffer.size() > max_chunk_line_bytes) return std::unexpected(unconfirmed_failure("bad chunk framing"));
    return std::nullopt;
  }
  auto line = decode_utf8_lossy(std::string_view(buffer).substr(0, end));
  buffer.erase(0, end + 2);
  return line;
}

}  // namespace corvanta
