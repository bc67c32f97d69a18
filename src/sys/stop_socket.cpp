/*
 * Binds a Unix datagram socket at a path so that one byte sent there by another process asks the
 * holder to stop. open replaces a file left behind by a dead holder but yields none while a live
 * one answers, and it records the file's inode so the destructor unlinks only the file it made.
 * take_requests drains the queue; wait_for_request blocks on the socket and a quit notification
 * together.
 */
#include "sys/stop_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/last_error.hpp"
#include "sys/platform.hpp"

namespace quarrytide::sys {

namespace fs = std::filesystem;

namespace {

std::expected<sockaddr_un, std::error_code> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path must hold the text and its terminating NUL, so a path as long as sun_path is refused
  // rather than cut.
  if (text.size() >= sizeof address.sun_path) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::expected<UniqueFd, std::error_code> datagram_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

// Whether a process holds the socket at `path`: connecting to one nobody holds is refused.
bool is_live(const sockaddr_un& address) {
  // When even the probe socket cannot be made, the holder counts as gone, and open goes on to
  // unlink the file.
  auto probe = datagram_socket();
  if (!probe) return false;
  return ::connect(probe->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::optional<fs::path> stop_socket_path(bool elevated, const std::optional<fs::path>& runtime,
                                         const fs::path& state_folder) {
  if (elevated) return std::nullopt;
  return (runtime ? *runtime : state_folder) / stop_event_name();
}

std::expected<std::optional<StopSocket>, std::error_code> StopSocket::open(const fs::path& path) {
  const auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  auto fd = datagram_socket();
  if (!fd) return std::unexpected(fd.error());
  int bound = ::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  // EADDRINUSE means a file already sits at the path; any other bind failure is returned as it is.
  if (bound != 0 && errno == EADDRINUSE) {
    // A live holder gives an empty optional, not an error, and the file is left alone.
    if (is_live(*address)) return std::optional<StopSocket>();
    ::unlink(path.c_str());
    bound = ::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  }
  if (bound != 0) return std::unexpected(last_error());
  // Only its owner may ask for a stop; the folders it lives in are private already.
  ::chmod(path.c_str(), 0600);
  struct stat status {};
  // The destructor later compares the file against the inode read here.
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(last_error());
  return std::optional<StopSocket>(StopSocket(std::move(*fd), path, status.st_ino));
}

StopSocket::~StopSocket() {
  // A moved-from socket has no descriptor, so it leaves the file to the object it moved into.
  if (!fd_.valid()) return;
  struct stat status {};
  // A later server may have replaced the file; its socket is not ours to remove.
  if (::stat(path_.c_str(), &status) == 0 && status.st_ino == inode_) ::unlink(path_.c_str());
}

// Any number of waiting datagrams collapse into one true; the loop ends on the first recv error,
// EAGAIN included.
bool StopSocket::take_requests() {
  bool any = false;
  char byte = 0;
  while (::recv(fd_.get(), &byte, 1, MSG_DONTWAIT) >= 0) any = true;
  return any;
}

bool StopSocket::wait_for_request(const Notification& quit) {
  for (;;) {
    pollfd sources[2] = {{fd_.get(), POLLIN, 0}, {quit.fd(), POLLIN, 0}};
    if (::poll(sources, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Quit is looked at first, so when both are ready quit wins and the requests stay queued; if
    // the permit is already gone, the socket is checked and the wait goes on.
    if (sources[1].revents != 0 && quit.try_take()) return false;
    if (take_requests()) return true;
  }
}

std::expected<void, std::error_code> send_stop_request(const fs::path& path) {
  const auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  auto fd = datagram_socket();
  if (!fd) return std::unexpected(fd.error());
  const char byte = 0;
  if (::sendto(fd->get(), &byte, 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 1) {
    return std::unexpected(last_error());
  }
  return {};
}

}  // namespace quarrytide::sys
