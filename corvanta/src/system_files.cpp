// The file operations of the system machine. Private files are created 0600 in folders 0700;
// an atomic write goes through a new 0600 file in the folder's "tmp" sub-folder, flushed to the
// disk before it is renamed over the target, so readers see the old or the whole new file.
// Private operations open their folders once, without following links, check them, and work
// relative to the open folders, so that no link swapped in between the check and the use counts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <corvanta/env.hpp>
#include <corvanta/system_machine.hpp>

namespace corvanta {

namespace {

Error io_error(std::string_view path, int error) {
  return Error::Transport{std::string(path) + ": " + std::strerror(error)};  // NOLINT(concurrency-mt-unsafe)
}

Error not_private(std::string_view path, std::string_view why) {
  return Error::Transport{std::string(path) + ": not a private folder (" + std::string(why) + ")"};
}

mode_t folder_mode(FileAccess access) { return access == FileAccess::Private ? 0700 : 0755; }
mode_t file_mode(FileAccess access) { return access == FileAccess::Private ? 0600 : 0644; }

// An open descriptor, closed when dropped.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens the folder `name` (relative to `at`, or a path with AT_FDCWD). A private one must not be
// a link itself, must belong to this user and must be writable by no one else.
std::expected<Descriptor, Error> open_folder(int at, const std::string& name, const std::string& shown,
                                             FileAccess access) {
  const int no_link = access == FileAccess::Private ? O_NOFOLLOW : 0;
  Descriptor folder(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_link));
  if (folder.get() < 0) {
    const int error = errno;
    struct stat status {};
    if ((error == ELOOP || error == ENOTDIR) && ::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      return std::unexpected(not_private(shown, "a symbolic link"));
    }
    return std::unexpected(io_error(shown, error));
  }
  if (access == FileAccess::Shared) return folder;
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) return std::unexpected(io_error(shown, errno));
  // One that another user made in a shared place could be read, or have its files swapped, by them.
  if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(not_private(shown, "another user owns it or may write to it"));
  }
  return folder;
}

// Creates the folder and its missing ancestors, then opens it as `open_folder` does.
std::expected<Descriptor, Error> create_folders(const std::string& path, FileAccess access) {
  if (path.empty()) return Descriptor{};
  std::size_t next = 0;
  while (next != std::string::npos) {
    next = path.find('/', next + 1);
    const std::string part = path.substr(0, next);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), folder_mode(access)) != 0 && errno != EEXIST) return std::unexpected(io_error(part, errno));
  }
  return open_folder(AT_FDCWD, path, path, access);
}

// The sub-folder `name` of an open folder, created when missing.
std::expected<Descriptor, Error> create_subfolder(const Descriptor& folder, const std::string& name,
                                                  const std::string& shown, FileAccess access) {
  if (::mkdirat(folder.get(), name.c_str(), folder_mode(access)) != 0 && errno != EEXIST) {
    return std::unexpected(io_error(shown, errno));
  }
  return open_folder(folder.get(), name, shown, access);
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(errno);
    if (written == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

FileResult read_file(const FileOp& op) {
  const auto too_large = [&] {
    return Error::Message{op.path + ": not a file of at most " + std::to_string(op.limit) + " bytes"};
  };
  Descriptor folder;
  if (op.access == FileAccess::Private) {
    auto opened = open_folder(AT_FDCWD, parent_of(op.path), parent_of(op.path), op.access);
    if (!opened) return std::unexpected(opened.error());
    folder = std::move(*opened);
  }
  const int at = op.access == FileAccess::Private ? folder.get() : AT_FDCWD;
  const std::string name = op.access == FileAccess::Private ? name_of(op.path) : op.path;
  const Descriptor file(::openat(at, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) return std::unexpected(errno == ELOOP ? Error(too_large()) : io_error(op.path, errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(io_error(op.path, errno));
  if (!S_ISREG(status.st_mode) || (op.limit != 0 && static_cast<std::uint64_t>(status.st_size) > op.limit)) {
    return std::unexpected(too_large());
  }
  FileOutput out;
  // Read to the end, never past the limit, even when the file grows meanwhile.
  char chunk[65536];
  for (;;) {
    const auto got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(io_error(op.path, errno));
    if (got == 0) break;
    out.bytes.append(chunk, static_cast<std::size_t>(got));
    if (op.limit != 0 && out.bytes.size() > op.limit) return std::unexpected(too_large());
  }
  return out;
}

std::expected<void, Error> write_atomically(const FileOp& op) {
  const std::string folder_path = parent_of(op.path);
  auto folder = open_folder(AT_FDCWD, folder_path, folder_path, op.access);
  if (!folder) return std::unexpected(folder.error());
  auto temporary_folder = create_subfolder(*folder, "tmp", folder_path + "/tmp", op.access);
  if (!temporary_folder) return std::unexpected(temporary_folder.error());
  const std::string temporary = "." + std::to_string(::getpid()) + "-" + system_env()->random_hex(6) + ".tmp";
  const std::string name = name_of(op.path);
  int error = 0;
  {
    const Descriptor file(
        ::openat(temporary_folder->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) return std::unexpected(io_error(op.path, errno));
    if (auto written = write_all(file.get(), op.contents); !written) {
      error = written.error();
    } else if (::fsync(file.get()) != 0) {
      error = errno;
    }
  }
  if (error == 0 && ::renameat(temporary_folder->get(), temporary.c_str(), folder->get(), name.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    (void)::unlinkat(temporary_folder->get(), temporary.c_str(), 0);
    return std::unexpected(io_error(op.path, error));
  }
  // The rename itself reaches the disk with the folder.
  (void)::fsync(folder->get());
  return {};
}

}  // namespace

FileResult SystemMachine::file_operation(const FileOp& op) {
  const auto done = [](std::expected<void, Error> result) -> FileResult {
    if (!result) return std::unexpected(result.error());
    return FileOutput{};
  };
  switch (op.kind) {
    case FileOp::Kind::Stat: {
      struct stat status {};
      if (::lstat(op.path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileOutput{};
        return std::unexpected(io_error(op.path, errno));
      }
      return FileOutput{.status = {true, S_ISREG(status.st_mode), static_cast<std::uint64_t>(status.st_size)}};
    }
    case FileOp::Kind::Read: return read_file(op);
    case FileOp::Kind::Append: {
      const Descriptor file(::open(op.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, file_mode(op.access)));
      if (file.get() < 0) return std::unexpected(io_error(op.path, errno));
      if (auto written = write_all(file.get(), op.contents); !written) {
        return std::unexpected(io_error(op.path, written.error()));
      }
      return FileOutput{};
    }
    case FileOp::Kind::WriteAtomic: return done(write_atomically(op));
    case FileOp::Kind::CreateDir: {
      auto created = create_folders(op.path, op.access);
      if (!created) return std::unexpected(created.error());
      return FileOutput{};
    }
    case FileOp::Kind::Remove:
      if (::unlink(op.path.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_error(op.path, errno));
      return FileOutput{};
    case FileOp::Kind::Touch:
      if (::utimensat(AT_FDCWD, op.path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(io_error(op.path, errno));
      }
      return FileOutput{};
  }
  return std::unexpected(Error::Unsupported{"file operation"});
}

}  // namespace corvanta
