// The file operations of the system machine. Private files are created 0600 in folders 0700;
// an atomic write goes through a new 0600 file in the folder's "tmp" sub-folder, flushed to the
// disk before it is renamed over the target, so readers see the old or the whole new file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "env.hpp"
#include "system_machine.hpp"

namespace corvanta {

namespace {

Error io_error(std::string_view path, int error) {
  return Error::Transport{std::string(path) + ": " + std::strerror(error)};  // NOLINT(concurrency-mt-unsafe)
}

mode_t folder_mode(FileAccess access) { return access == FileAccess::Private ? 0700 : 0755; }
mode_t file_mode(FileAccess access) { return access == FileAccess::Private ? 0600 : 0644; }

// Creates the folder and its missing ancestors. A private folder must be a folder (not a link to
// one) owned by this process's user and writable by nobody else: one that another user made in a
// shared place could be read, or have its files swapped, by that user.
std::expected<void, Error> create_folders(const std::string& path, FileAccess access) {
  if (path.empty()) return {};
  std::size_t next = 0;
  while (next != std::string::npos) {
    next = path.find('/', next + 1);
    const std::string part = path.substr(0, next);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), folder_mode(access)) != 0 && errno != EEXIST) return std::unexpected(io_error(part, errno));
  }
  struct stat status {};
  const int checked = access == FileAccess::Private ? ::lstat(path.c_str(), &status) : ::stat(path.c_str(), &status);
  if (checked != 0) return std::unexpected(io_error(path, errno));
  if (!S_ISDIR(status.st_mode)) return std::unexpected(io_error(path, ENOTDIR));
  if (access == FileAccess::Private && (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    return std::unexpected(Error::Transport{path + ": not a private folder (another user owns it or may write to it)"});
  }
  return {};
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

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileResult read_file(const FileOp& op) {
  const auto refused = [&] {
    return Error::Message{op.path + ": not a file of at most " + std::to_string(op.limit) + " bytes"};
  };
  const int fd = ::open(op.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno == ELOOP ? Error(refused()) : io_error(op.path, errno));
  struct stat status {};
  FileOutput out;
  int error = 0;
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode) || (op.limit != 0 && static_cast<std::uint64_t>(status.st_size) > op.limit)) {
    ::close(fd);
    return std::unexpected(refused());
  } else {
    // Read to the end, never past the limit, even when the file grows meanwhile.
    char chunk[65536];
    for (;;) {
      const auto got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno;
        break;
      }
      if (got == 0) break;
      out.bytes.append(chunk, static_cast<std::size_t>(got));
      if (op.limit != 0 && out.bytes.size() > op.limit) {
        ::close(fd);
        return std::unexpected(refused());
      }
    }
  }
  ::close(fd);
  if (error != 0) return std::unexpected(io_error(op.path, error));
  return out;
}

std::expected<void, Error> write_atomically(const FileOp& op) {
  const std::string folder = parent_of(op.path);
  const std::string temporary_folder = folder + "/tmp";
  if (auto made = create_folders(temporary_folder, op.access); !made) return made;
  const std::string temporary =
      temporary_folder + "/." + std::to_string(::getpid()) + "-" + system_env()->random_hex(6) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error(op.path, errno));
  int error = 0;
  if (auto written = write_all(fd, op.contents); !written) error = written.error();
  else if (::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), op.path.c_str()) != 0) error = errno;
  if (error != 0) {
    (void)::unlink(temporary.c_str());
    return std::unexpected(io_error(op.path, error));
  }
  // The rename itself reaches the disk with the folder.
  if (const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); directory >= 0) {
    (void)::fsync(directory);
    ::close(directory);
  }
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
      const int fd = ::open(op.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, file_mode(op.access));
      if (fd < 0) return std::unexpected(io_error(op.path, errno));
      auto written = write_all(fd, op.contents);
      ::close(fd);
      if (!written) return std::unexpected(io_error(op.path, written.error()));
      return FileOutput{};
    }
    case FileOp::Kind::WriteAtomic: return done(write_atomically(op));
    case FileOp::Kind::CreateDir: return done(create_folders(op.path, op.access));
    case FileOp::Kind::Remove:
      if (::unlink(op.path.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_error(op.path, errno));
      return FileOutput{};
    case FileOp::Kind::Touch:
      if (::utimensat(AT_FDCWD, op.path.c_str(), nullptr, 0) != 0) return std::unexpected(io_error(op.path, errno));
      return FileOutput{};
  }
  return std::unexpected(Error::Unsupported{"file operation"});
}

}  // namespace corvanta
