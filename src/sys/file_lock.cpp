#include "sys/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarrytide::sys {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::expected<UniqueFd, std::error_code> open_fd(const std::filesystem::path& path, bool create) {
  // A link planted at the path is refused: the holder would otherwise write its target.
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

int flock_operation(LockMode mode) { return mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH; }

}  // namespace

std::expected<LockFile, std::error_code> LockFile::open(const std::filesystem::path& path) {
  auto fd = open_fd(path, true);
  if (!fd) return std::unexpected(fd.error());
  return LockFile(path, std::move(*fd), true);
}

std::expected<LockFile, std::error_code> LockFile::open_existing(const std::filesystem::path& path) {
  auto fd = open_fd(path, false);
  if (!fd) return std::unexpected(fd.error());
  return LockFile(path, std::move(*fd), false);
}

bool LockFile::still_named() const {
  struct stat open_file {}, named {};
  if (::fstat(fd_.get(), &open_file) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

std::expected<LockAttempt, std::error_code> LockFile::try_lock(LockMode mode) {
  while (true) {
    if (::flock(fd_.get(), flock_operation(mode) | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return LockAttempt::Busy;
      return std::unexpected(last_error());
    }
    if (still_named()) return LockAttempt::Taken;
    // The previous holder deleted the file after we opened it: lock the file the path names now.
    auto fd = open_fd(path_, create_);
    if (!fd) return std::unexpected(fd.error());
    fd_ = std::move(*fd);
  }
}

std::expected<void, std::error_code> LockFile::lock(LockMode mode) {
  while (true) {
    if (::flock(fd_.get(), flock_operation(mode)) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (still_named()) return {};
    auto fd = open_fd(path_, create_);
    if (!fd) return std::unexpected(fd.error());
    fd_ = std::move(*fd);
  }
}

void LockFile::unlock() { ::flock(fd_.get(), LOCK_UN); }

void LockFile::remove_while_held() { ::unlink(path_.c_str()); }

void LockFile::replace_text(std::string_view text) {
  if (::ftruncate(fd_.get(), 0) != 0) return;
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::pwrite(fd_.get(), text.data() + written, text.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace quarrytide::sys
