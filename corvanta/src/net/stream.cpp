/*
 * Opens TCP and Unix-domain stream sockets and reads and writes them under time limits.
 * `connect_with_timeout` resolves a host and tries each address in turn, giving `connect_one` a
 * share of the remaining budget for a non-blocking connect watched with poll. It returns a
 * blocking `SocketStream` with `TCP_NODELAY` and 30-second socket time-outs. `read_some` and
 * `write_all` retry on `EINTR`, and when the stream has a deadline, `within_deadline` first lowers
 * the socket's receive or send time-out to the time left, so that one blocking call cannot run
 * past it. Errno values become `IoFailure` kinds through `io_failure_from_errno`.
 */
#include "net/stream.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace corvanta {

namespace {

// Each recv and send asks for at most 2147483647 bytes. A longer write is finished by the loop in
// `write_all`, and a longer read simply returns a partial count.
constexpr std::size_t max_single_io = 2147483647;

// The current flags are read and written back with only `O_NONBLOCK` changed.
bool set_nonblocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

// Owns the `getaddrinfo` result and frees it once when it leaves scope. Copying is deleted so the
// list cannot be freed twice.
struct AddressList {
  addrinfo* head = nullptr;
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList() {
    if (head != nullptr) ::freeaddrinfo(head);
  }
};

// Connects one address within `timeout`; the socket on success, else the failure.
std::expected<int, IoFailure> connect_one(const addrinfo& address, std::chrono::milliseconds timeout) {
  // The socket is non-blocking, so `connect` returns `EINPROGRESS` at once and the wait can be
  // bounded by poll.
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) return std::unexpected(io_failure_from_errno(errno));
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(io_failure_from_errno(error));
    }
    // The deadline is fixed once. Each poll waits for the time left, rounded up to whole
    // milliseconds and capped at `INT_MAX` because poll takes an int.
    const auto deadline = saturating_deadline(std::chrono::steady_clock::now(),
                                              Duration::from_millis(static_cast<std::uint64_t>(timeout.count())));
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::close(fd);
        return std::unexpected(IoFailure{IoErrorKind::TimedOut, "connection timed out"});
      }
      pollfd entry{.fd = fd, .events = POLLOUT, .revents = 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(io_failure_from_errno(error));
      }
      // A poll that timed out loops back, and the deadline check then returns `TimedOut`.
      if (ready == 0) continue;
      int error = 0;
      socklen_t length = sizeof error;
      // Once the socket is writable, `SO_ERROR` holds the result of the connect. If `getsockopt`
      // itself fails, its errno is reported instead.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error != 0) {
        ::close(fd);
        return std::unexpected(io_failure_from_errno(error));
      }
      break;
    }
  }
  // The socket goes back to blocking mode, because `SocketStream` bounds its calls with
  // `SO_RCVTIMEO` and `SO_SNDTIMEO`, which govern blocking calls.
  if (!set_nonblocking(fd, false)) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(io_failure_from_errno(error));
  }
  return fd;
}

}  // namespace

// `EAGAIN` is what a blocking socket call returns when its receive or send time-out runs out, so
// it is reported as `TimedOut` with the text "timed out".
IoFailure io_failure_from_errno(int error) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (error) {
    case EAGAIN:
    case ETIMEDOUT: kind = IoErrorKind::TimedOut; break;
    case ECONNRESET: kind = IoErrorKind::ConnectionReset; break;
    case ECONNABORTED: kind = IoErrorKind::ConnectionAborted; break;
    case EPIPE: kind = IoErrorKind::BrokenPipe; break;
    default: break;
  }
  if (error == EAGAIN) return {kind, "timed out"};
  return {kind, std::strerror(error)};  // NOLINT(concurrency-mt-unsafe): glibc's table is static
}

SocketStream::~SocketStream() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

const IoFailure past_deadline{IoErrorKind::TimedOut, "timed out"};

timeval timeval_of_millis(std::int64_t millis) {
  return {.tv_sec = static_cast<time_t>(millis / 1000), .tv_usec = static_cast<suseconds_t>((millis % 1000) * 1000)};
}

}  // namespace

// Returns false once the deadline has passed. Otherwise it shortens the socket time-out when
// needed: with 300 ms left, a 30 s time-out becomes 300 ms, while 200 ms is left alone. A failing
// `setsockopt` is ignored.
bool SocketStream::within_deadline(int option) {
  if (!deadline_) return true;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  timeval current{};
  socklen_t size = sizeof current;
  const bool known = ::getsockopt(fd_, SOL_SOCKET, option, &current, &size) == 0;
  // Microseconds are rounded up, so 1.2 ms counts as 2 ms.
  const std::int64_t current_millis = std::int64_t{current.tv_sec} * 1000 + (current.tv_usec + 999) / 1000;
  // A time-out of 0 means none at all.
  if (!known || current_millis == 0 || current_millis > left.count()) {
    const timeval value = timeval_of_millis(left.count());
    (void)::setsockopt(fd_, SOL_SOCKET, option, &value, sizeof value);
  }
  return true;
}

std::expected<std::size_t, IoFailure> SocketStream::read_some(std::span<char> buffer) {
  for (;;) {
    if (!within_deadline(SO_RCVTIMEO)) return std::unexpected(past_deadline);
    const auto received = ::recv(fd_, buffer.data(), std::min(buffer.size(), max_single_io), 0);
    // A count of 0 means the peer ended the stream.
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno == EINTR) continue;
    return std::unexpected(io_failure_from_errno(errno));
  }
}

std::expected<void, IoFailure> SocketStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!within_deadline(SO_SNDTIMEO)) return std::unexpected(past_deadline);
    // `MSG_NOSIGNAL` makes a broken connection fail with `EPIPE` rather than raise `SIGPIPE`.
    const auto sent = ::send(fd_, bytes.data(), std::min(bytes.size(), max_single_io), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_failure_from_errno(errno));
    }
    // A send that writes nothing would loop forever, so it is turned into a failure.
    if (sent == 0) return std::unexpected(IoFailure{IoErrorKind::Other, "failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Peeks at one byte without consuming it or blocking. A waiting byte gives `Data`, no data yet
// gives `Quiet`, and an orderly close (0) or any other error gives `Closed`.
IdleState SocketStream::poll_idle() {
  char byte = 0;
  const auto received = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (received > 0) return IdleState::Data;
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return IdleState::Quiet;
  return IdleState::Closed;
}

void set_socket_timeouts(int fd, Duration timeout) {
  const auto nanos = timeout.as_chrono();
  auto millis = std::chrono::ceil<std::chrono::milliseconds>(nanos).count();
  // The value is rounded up to whole milliseconds and kept at least 1 ms, because a time-out of 0
  // means none at all: 0.2 ms becomes 1 ms.
  millis = std::clamp<std::int64_t>(millis, 1, std::numeric_limits<std::uint32_t>::max());
  const timeval value = timeval_of_millis(millis);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

std::expected<std::unique_ptr<SocketStream>, IoFailure> connect_with_timeout(std::string_view host,
                                                                            std::uint16_t port, Duration timeout) {
  const auto start = std::chrono::steady_clock::now();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // `AI_NUMERICSERV` because the service is always a decimal port; `AI_ADDRCONFIG` limits answers
  // to the address families configured on this machine.
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  AddressList list;
  const std::string host_text(host);
  const std::string port_text = std::to_string(port);
  const int status = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &list.head);
  if (status != 0) {
    // A name that does not exist gets a readable "cannot resolve" message; other resolver failures
    // pass on `gai_strerror`'s text.
    if (status == EAI_NONAME || status == EAI_NODATA) return std::unexpected(IoFailure{IoErrorKind::Other, "cannot resolve " + host_text});
    return std::unexpected(IoFailure{IoErrorKind::Other, ::gai_strerror(status)});
  }
  std::vector<const addrinfo*> addresses;
  for (const addrinfo* entry = list.head; entry != nullptr; entry = entry->ai_next) addresses.push_back(entry);
  if (addresses.empty()) return std::unexpected(IoFailure{IoErrorKind::Other, "cannot resolve " + host_text});

  const auto budget = std::chrono::ceil<std::chrono::milliseconds>(timeout.as_chrono());
  // If every address fails, the failure of the last one tried is returned.
  IoFailure last{};
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const auto left = std::max(budget - elapsed, std::chrono::milliseconds(0));
    // With 3000 ms and three addresses, the first gets 1000 ms. If it fails after 200 ms, the
    // second gets 2800 / 2 = 1400 ms. The 1 ms floor still gives each remaining address a try once
    // the budget is spent.
    const auto share = std::max(left / static_cast<std::int64_t>(addresses.size() - i), std::chrono::milliseconds(1));
    auto fd = connect_one(*addresses[i], share);
    if (!fd) {
      last = std::move(fd.error());
      continue;
    }
    const int on = 1;
    (void)::setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // These time-outs are fixed at 30 seconds, whatever the connect budget was.
    set_socket_timeouts(*fd, Duration::from_seconds(30));
    return std::make_unique<SocketStream>(*fd);
  }
  return std::unexpected(std::move(last));
}

namespace {

// A local socket address: a path, or an abstract name with "@" in place of its leading NUL.
std::optional<std::pair<sockaddr_un, socklen_t>> local_address(std::string_view path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name(path);
  // An "@" prefix becomes a NUL, which marks an abstract name. Names that do not fit `sun_path`
  // with room to spare are refused.
  if (!name.empty() && name.front() == '@') name.front() = '\0';
  if (name.empty() || name.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, name.data(), name.size());
  // An abstract name is exactly as long as given; a path ends at its NUL.
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name.front() == '\0' ? 0 : 1));
  // For "/run/x" the length is the offset of `sun_path` plus 7, counting the NUL; for "@x" it is
  // the offset plus 2.
  return std::pair{address, length};
}

const IoFailure invalid_local_path{IoErrorKind::Other, "invalid socket path"};

}  // namespace

std::expected<std::unique_ptr<SocketStream>, IoFailure> connect_local(std::string_view path) {
  const auto address = local_address(path);
  if (!address) return std::unexpected(invalid_local_path);
  // Unlike TCP, a local connect is blocking and has no time-out of its own.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(io_failure_from_errno(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address->first), address->second) != 0) {  // NOLINT
    const int error = errno;
    ::close(fd);
    return std::unexpected(io_failure_from_errno(error));
  }
  return std::make_unique<SocketStream>(fd);
}

std::expected<void, IoFailure> send_local_datagram(std::string_view path, std::string_view data) {
  const auto address = local_address(path);
  if (!address) return std::unexpected(invalid_local_path);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(io_failure_from_errno(errno));
  const auto sent = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address->first), address->second);  // NOLINT
  // Errno is saved before `close`, which could overwrite it.
  const int error = errno;
  ::close(fd);
  if (sent < 0) return std::unexpected(io_failure_from_errno(error));
  return {};
}

}  // namespace corvanta
