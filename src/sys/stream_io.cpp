/*
 * Thin loops over read and write on raw descriptors that retry EINTR and report failures as errno
 * values.
 */
#include "sys/stream_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace quarrytide::sys {

bool is_terminal(int descriptor) { return isatty(descriptor) == 1; }

std::expected<void, int> write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<std::optional<std::string>, int> read_line(int descriptor) {
  std::string line;
  bool any = false;
  for (;;) {
    char byte = 0;
    ssize_t got = ::read(descriptor, &byte, 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    any = true;
    // An empty line still sets any, so it comes back as an empty string, while end of input before
    // any byte gives none; a last line without a line feed is returned as it is.
    if (byte == '\n') break;
    line.push_back(byte);
  }
  if (!any) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(line)};
}

std::expected<std::optional<std::size_t>, int> read_available(int descriptor, std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got >= 0) return std::optional(static_cast<std::size_t>(got));
    if (errno == EINTR) continue;
    // Nothing ready now is kept apart from 0, which is end of input.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    return std::unexpected(errno);
  }
}

}  // namespace quarrytide::sys
