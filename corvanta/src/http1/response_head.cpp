/*
 * Parses HTTP/1.x response heads from a growing receive buffer. receive_response_step appends each
 * read and searches only the new bytes for the blank line. It then hands a complete head to
 * parse_response_head, which keeps reading heads and drops each interim 1xx one from the buffer.
 * It stops at a final head or when it needs more bytes, and interim bytes count toward the shared
 * 65,536-byte limit. read_head splits one head into lines, checks the status line, collects
 * headers with lower-cased names, and works out the body framing and whether the connection
 * closes. The reader's buffer, search offset and interim count carry over between the calls of one
 * exchange.
 */
#include "http1/response_head.hpp"

#include <algorithm>

#include "text.hpp"

namespace corvanta {
namespace {

constexpr std::string_view head_end = "\r\n\r\n";

// The last piece is whatever follows the final CR LF: "A\r\nB\r\n\r\n" gives "A", "B", "" and "",
// and read_head skips the empty ones.
std::vector<std::string_view> split_at_crlf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto end = text.find("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 2);
  }
}

// Splits on runs of white space and drops empty pieces, so "HTTP/1.1  200 OK" gives three pieces.
std::vector<std::string_view> split_at_white_space(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ascii_white_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_ascii_white_space(line[i])) ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  return pieces;
}

std::optional<std::uint16_t> parse_status(std::string_view text) {
  const auto value = parse_u64_radix(text, 10);
  // Only decimal values from 100 to 999 pass; "99" and "1000" give none.
  if (!value || *value > 0xFFFF || *value < 100 || *value > 999) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::expected<std::optional<std::uint64_t>, WireError> content_length(const std::vector<Header>& headers) {
  // Every content-length item across all such headers must equal the first. "10, 10" gives 10,
  // while "10, 11" and "10, x" are conflicting, and no header means no length.
  const auto items = header_items(headers, "content-length");
  if (items.empty()) return std::nullopt;
  const auto first = parse_u64_radix(items.front(), 10);
  if (!first) return std::unexpected(unconfirmed_failure("bad response: content-length"));
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (parse_u64_radix(items[i], 10) != first) {
      return std::unexpected(unconfirmed_failure("bad response: conflicting content-length"));
    }
  }
  return first;
}

bool has_item(const std::vector<std::string>& items, std::string_view wanted) {
  return std::find(items.begin(), items.end(), wanted) != items.end();
}

// Reads one complete head (its text ends with CR LF CR LF).
std::expected<ResponseHead, WireError> read_head(std::string_view raw, Method method) {
  // Lossy decoding lets a head with invalid UTF-8 still parse. split_at_crlf always returns at
  // least one line, so front() is valid.
  const auto text = decode_utf8_lossy(raw);
  const auto lines = split_at_crlf(text);
  const auto status_pieces = split_at_white_space(lines.front());
  if (status_pieces.empty() || (status_pieces[0] != "HTTP/1.1" && status_pieces[0] != "HTTP/1.0")) {
    return std::unexpected(unconfirmed_failure("bad response: not HTTP/1.x"));
  }
  const bool http10 = status_pieces[0] == "HTTP/1.0";
  const auto status = status_pieces.size() > 1 ? parse_status(status_pieces[1]) : std::nullopt;
  if (!status) return std::unexpected(unconfirmed_failure("bad response: status"));

  ResponseHead head;
  head.status = *status;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = lines[i];
    // Empty lines and lines that start with a space or tab, which are folded continuations, are
    // skipped rather than joined.
    if (line.empty() || line.front() == ' ' || line.front() == '\t') continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::unexpected(unconfirmed_failure("bad response: header"));
    // Names are lower-cased here, so header_items can match them exactly.
    head.headers.push_back({ascii_lower(trim_unicode(line.substr(0, colon))),
                            std::string(trim_unicode(line.substr(colon + 1)))});
  }

  const auto length = content_length(head.headers);
  if (!length) return std::unexpected(length.error());
  const auto connection = header_items(head.headers, "connection");
  // The connection closes when "close" is listed, or for HTTP/1.0 unless "keep-alive" is listed.
  head.close = has_item(connection, "close") || (http10 && !has_item(connection, "keep-alive"));

  const auto transfer_encoding = header_items(head.headers, "transfer-encoding");
  using Kind = BodyFraming::Kind;
  // The order matters. HEAD, 1xx, 204 and 304 have no body even with Content-Length or chunked.
  // Next, chunked as the last coding wins over Content-Length, then comes the length, and
  // otherwise the body lasts until close.
  if (method == Method::Head || (head.status >= 100 && head.status <= 199) || head.status == 204 ||
      head.status == 304) {
    head.framing = {Kind::None, 0};
  } else if (!transfer_encoding.empty() && transfer_encoding.back() == "chunked") {
    head.framing = {Kind::Chunked, 0};
  } else if (*length) {
    head.framing = {Kind::Length, **length};
  } else {
    head.framing = {Kind::UntilClose, 0};
  }
  return head;
}

WireError head_too_large() { return unconfirmed_failure("the response head is too large"); }

// These kinds count as the peer closing; with nothing received they become ClosedBeforeResponse
// instead of an error.
bool ends_before_response(IoErrorKind kind) {
  return kind == IoErrorKind::ConnectionReset || kind == IoErrorKind::ConnectionAborted ||
         kind == IoErrorKind::BrokenPipe || kind == IoErrorKind::UnexpectedEof;
}

}  // namespace

std::optional<std::uint64_t> parse_u64_radix(std::string_view text, unsigned radix) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // This catches a decimal digit beyond a smaller radix, such as '9' with radix 8.
    if (digit >= radix) return std::nullopt;
    // Checked before the multiplication, so a value that would pass UINT64_MAX fails instead of
    // wrapping.
    if (value > (UINT64_MAX - digit) / radix) return std::nullopt;
    value = value * radix + digit;
  }
  return value;
}

std::vector<std::string> header_items(const std::vector<Header>& headers, std::string_view name) {
  std::vector<std::string> items;
  for (const auto& header : headers) {
    // Names are matched exactly, so the caller's name must be lower case like the stored names.
    if (header.name != name) continue;
    std::string_view value = header.value;
    while (true) {
      const auto comma = value.find(',');
      // Empty items are kept: "a,,b" gives "a", "" and "b".
      items.push_back(ascii_lower(trim_unicode(value.substr(0, comma))));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return items;
}

std::expected<std::optional<ResponseHead>, WireError> parse_response_head(std::string& buffer, Method method,
                                                                         std::size_t& interim_bytes) {
  while (true) {
    // Fewer than four bytes cannot hold the terminator.
    if (buffer.size() < head_end.size()) return std::nullopt;
    const auto end = buffer.find(head_end);
    if (end == std::string::npos) {
      // The limit also applies without a terminator, so a head that never ends fails once it grows
      // too large.
      if (interim_bytes + buffer.size() > max_response_head_bytes) return std::unexpected(head_too_large());
      return std::nullopt;
    }
    const auto head_size = end + head_end.size();
    if (interim_bytes + head_size > max_response_head_bytes) return std::unexpected(head_too_large());
    auto head = read_head(std::string_view(buffer).substr(0, head_size), method);
    if (!head) return std::unexpected(head.error());
    buffer.erase(0, head_size);
    // 101 counts as final. Other 1xx heads are dropped, and the loop goes on with the bytes after
    // them.
    const bool interim = head->status >= 100 && head->status <= 199 && head->status != 101;
    if (!interim) return std::move(*head);
    interim_bytes += head_size;
  }
}

std::expected<std::optional<ResponseHead>, WireError> parse_response_head(std::string& buffer, Method method) {
  std::size_t interim_bytes = 0;
  return parse_response_head(buffer, method, interim_bytes);
}

std::expected<HeadStep, WireError> receive_response_step(ResponseHeadReader& reader, const NetworkEvent& event) {
  if (const auto* received = std::get_if<BytesReceived>(&event)) {
    reader.buffer.append(received->bytes);
    // Look for the end of the head only among the new bytes (and the three before them), so a
    // head that arrives a byte at a time is not searched again from its start each time.
    const auto from = reader.searched >= 3 ? reader.searched - 3 : 0;
    if (reader.buffer.find(head_end, from) == std::string::npos) {
      reader.searched = reader.buffer.size();
      if (reader.interim_bytes + reader.buffer.size() > max_response_head_bytes) {
        return std::unexpected(head_too_large());
      }
      return NeedMoreBytes{};
    }
    auto head = parse_response_head(reader.buffer, reader.method, reader.interim_bytes);
    if (!head) return std::unexpected(head.error());
    // parse_response_head erased bytes from the front, so the old offset no longer points at the
    // same bytes. The next search starts at 0.
    reader.searched = 0;
    // Only interim responses were complete; the bytes left over wait for more input.
    if (!*head) return NeedMoreBytes{};
    return std::move(**head);
  }
  // Interim responses count as received, so a close after "100 Continue" is an error rather than a
  // retryable close.
  const bool nothing_received = reader.buffer.empty() && reader.interim_bytes == 0;
  if (std::holds_alternative<EndOfStream>(event)) {
    if (nothing_received) return ClosedBeforeResponse{};
    return std::unexpected(unconfirmed_failure("connection closed mid-response"));
  }
  const auto& failure = std::get<IoFailure>(event);
  if (nothing_received && ends_before_response(failure.kind)) return ClosedBeforeResponse{};
  return std::unexpected(read_failure_error(failure, "receive response"));
}

}  // namespace corvanta
