/*
 * A blocking TCP client for tests that speak HTTP/1.x by hand to a server on 127.0.0.1. Every read
 * appends to buffer_, so bytes beyond what one call consumes stay there for the next. answer
 * parses whole responses out of buffer_, read_through and read_some take slices of it, and rest
 * and received_within take all of it. take_answer leaves its input untouched until a whole answer
 * has arrived. reset closes with an immediate reset instead of a normal close.
 */
#include "support/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace quarrytide {

namespace {

// Only ASCII letters are lowered; that is enough for comparing header names without regard to
// case.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// Reads more into `buffer`; false at the end of the connection, an error or after `wait`.
bool read_more(int fd, std::string& buffer, std::chrono::milliseconds wait) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
  char chunk[65536];
  const auto read = ::recv(fd, chunk, sizeof chunk, 0);
  if (read <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(read));
  return true;
}

}  // namespace

std::optional<std::string> WireAnswer::header(std::string_view name) const {
  const auto wanted = lower(name) + ":";
  // Skips the status line, then tests each header line for the lowered name plus a colon. The
  // first match wins, and its leading spaces are dropped while trailing ones stay:
  // "Content-Length: 12" gives "12".
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const auto end = head.find("\r\n", at + 2);
    const auto line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    if (lower(line).starts_with(wanted)) {
      auto value = line.substr(wanted.size());
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
    at = end;
  }
  return std::nullopt;
}

std::optional<WireAnswer> take_answer(std::string& bytes, bool head_only) {
  const auto end = bytes.find("\r\n\r\n");
  // At least 12 bytes before the blank line guarantee the three status digits at offset 9, as in
  // "HTTP/1.1 200".
  if (end == std::string::npos || !bytes.starts_with("HTTP/1.") || end < 12) return std::nullopt;
  WireAnswer answer;
  answer.head = bytes.substr(0, end);
  answer.status = static_cast<unsigned>(std::stoul(answer.head.substr(9, 3)));
  std::size_t length = 0;
  // A head_only answer, such as one to HEAD, has no body whatever Content-Length says; without the
  // header the body is empty. stoul throws on a length that is not a number.
  if (const auto value = answer.header("content-length"); value && !head_only) length = std::stoul(*value);
  // An incomplete body returns nullopt with nothing erased, so the next call retries with more
  // bytes.
  if (bytes.size() < end + 4 + length) return std::nullopt;
  answer.body = bytes.substr(end + 4, length);
  bytes.erase(0, end + 4 + length);
  return answer;
}

RawClient::RawClient(std::uint16_t port, std::optional<std::uint32_t> from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(*from);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot bind the source address");
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect");
  }
}

RawClient::~RawClient() { ::close(fd_); }

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may accept fewer bytes than asked, hence the loop; MSG_NOSIGNAL turns a closed peer
    // into a false return instead of SIGPIPE.
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::optional<WireAnswer> RawClient::answer(bool head_only) {
  for (;;) {
    if (auto answer = take_answer(buffer_, head_only)) return answer;
    // Each wait for more bytes lasts up to 10 s; a close or silence before a whole answer gives
    // nullopt and leaves the partial bytes in buffer_.
    if (!read_more(fd_, buffer_, std::chrono::seconds(10))) return std::nullopt;
  }
}

bool RawClient::closed_within(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    // True only on end of connection or a receive error; false when the time runs out. Data
    // arriving meanwhile stays in buffer_.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const auto read = ::recv(fd_, chunk, sizeof chunk, 0);
    if (read <= 0) return true;
    buffer_.append(chunk, static_cast<std::size_t>(read));
  }
}

std::string RawClient::rest() {
  // Reads until the peer closes or stays silent for 10 s, then hands over the whole buffer and
  // empties it.
  while (read_more(fd_, buffer_, std::chrono::seconds(10))) {
  }
  return std::exchange(buffer_, {});
}

std::optional<std::string> RawClient::read_through(std::string_view text, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (const auto found = buffer_.find(text); found != std::string::npos) {
      std::string taken = buffer_.substr(0, found + text.size());
      buffer_.erase(0, found + text.size());
      return taken;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is recomputed each round, so the whole call never waits longer than `wait`.
    if (left.count() <= 0 || !read_more(fd_, buffer_, left)) return std::nullopt;
  }
}

std::string RawClient::received_within(std::chrono::milliseconds wait) {
  // Whatever arrived within the wait is returned, whether or not the peer closed.
  closed_within(wait);
  return std::exchange(buffer_, {});
}

std::string RawClient::read_some(std::size_t at_most, std::chrono::milliseconds wait) {
  // Buffered bytes are served first without touching the socket; only an empty buffer leads to a
  // single recv of at most `at_most` bytes.
  if (buffer_.empty()) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return {};
    buffer_.resize(at_most);
    const auto read = ::recv(fd_, buffer_.data(), at_most, 0);
    buffer_.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return std::exchange(buffer_, {});
  }
  std::string taken = buffer_.substr(0, at_most);
  buffer_.erase(0, taken.size());
  return taken;
}

void RawClient::reset() {
  // A zero linger time makes close send a reset instead of a normal shutdown. Setting -1 keeps the
  // destructor from closing a descriptor number that may have been reused.
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace quarrytide
