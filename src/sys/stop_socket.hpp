// The server's stop socket: a Unix datagram socket of the user's named `quarrytide-stop` (in
// `$XDG_RUNTIME_DIR`, else in the state folder). One datagram to it asks the server that holds it
// to stop; the installer sends one to stop a running server. Root's server has none. The socket
// file goes when its holder closes it; one left behind by a process that died is stale, and the
// next server replaces it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "sys/notification.hpp"
#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

// Where the stop socket lives; none for an elevated process.
std::optional<std::filesystem::path> stop_socket_path(bool elevated, const std::optional<std::filesystem::path>& runtime,
                                                      const std::filesystem::path& state_folder);

class StopSocket {
 public:
  // Binds the socket at `path`. A stale socket there is replaced; when a live server holds it,
  // the result is none, and that server keeps it. Other failures are the operating system's.
  [[nodiscard]] static std::expected<std::optional<StopSocket>, std::error_code> open(const std::filesystem::path& path);

  StopSocket(StopSocket&&) = default;
  StopSocket& operator=(StopSocket&&) = default;
  // Removes the socket file when it is still ours.
  ~StopSocket();

  // Readable when a datagram waits.
  int fd() const { return fd_.get(); }
  // Reads every waiting datagram without blocking; true when there was one.
  bool take_requests();
  // Blocks until a stop request came (true, the requests taken) or `quit` was notified (false,
  // its permit taken); false as well when the wait itself fails.
  bool wait_for_request(const Notification& quit);

 private:
  StopSocket(UniqueFd fd, std::filesystem::path path, unsigned long long inode)
      : fd_(std::move(fd)), path_(std::move(path)), inode_(inode) {}
  UniqueFd fd_;
  std::filesystem::path path_;
  unsigned long long inode_ = 0;
};

// Asks the server that holds the socket at `path` to stop. Fails with `connection_refused` when
// none holds it, and `no_such_file_or_directory` when there is no socket.
[[nodiscard]] std::expected<void, std::error_code> send_stop_request(const std::filesystem::path& path);

}  // namespace quarrytide::sys
