/*
 * Wraps POSIX calls for reading, writing, permission checks and removal, each reporting failure as
 * an error_code. Replacing or creating a file goes through write_temporary_beside, which makes,
 * fills, flushes and closes a file next to the target. The caller then renames or links it into
 * place and flushes the folder, and TemporaryFile unlinks the temporary name on every path that
 * did not mark it renamed. The checks stat a path, and several walk its ancestors to the root,
 * comparing owner and mode bits with the effective user.
 */
#include "sys/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sys/last_error.hpp"

namespace quarrytide::sys {

namespace {

namespace fs = std::filesystem;

// Closes the descriptor and removes the temporary file unless the rename took it.
class TemporaryFile {
 public:
  TemporaryFile(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // The moved-from object is left with descriptor -1 and marked renamed, so its destructor neither
  // closes nor unlinks what the new object now owns.
  TemporaryFile(TemporaryFile&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)),
        path_(std::move(other.path_)),
        renamed_(std::exchange(other.renamed_, true)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!renamed_) ::unlink(path_.c_str());
  }

  int descriptor() const { return descriptor_; }
  const std::string& path() const { return path_; }

  std::expected<void, std::error_code> close() {
    // The member is cleared before closing, so a failing close is never followed by a second one
    // in the destructor.
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) return std::unexpected(last_error());
    return {};
  }
  void mark_renamed() { renamed_ = true; }

 private:
  int descriptor_;
  std::string path_;
  bool renamed_ = false;
};

std::expected<void, std::error_code> write_all(int descriptor, std::string_view contents) {
  while (!contents.empty()) {
    // A write may take fewer bytes than offered: with 10000 bytes and 4096 taken, the loop goes on
    // with the other 5904.
    const ssize_t written = ::write(descriptor, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::optional<fs::path> absolute_path_variable(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values all give nullopt, so "run/user" is rejected like an unset
  // variable.
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> runtime_folder() { return absolute_path_variable("XDG_RUNTIME_DIR"); }

std::expected<std::string, std::error_code> read_file_bytes(const fs::path& path, std::size_t limit) {
  // Without blocking, so that a pipe at the path cannot hold the open up.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(last_error());
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::unexpected(last_error());
  if (!S_ISREG(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // A file already past the limit fails before any read: a limit of 100 and a size of 150 give
  // file_too_large.
  if (static_cast<std::uintmax_t>(status.st_size) > limit) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
    // The file may grow while it is read.
    if (bytes.size() > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  return bytes;
}

std::expected<void, std::error_code> create_private_directories(const fs::path& folder) {
  std::vector<fs::path> missing;
  // Walks up from the folder, collecting each missing level until one exists; that one must be a
  // folder and is left as it is. For /a/b/c with only /a present, missing holds /a/b/c, then /a/b.
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat status {};
    if (::stat(at.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
      break;
    }
    if (errno != ENOENT) return std::unexpected(last_error());
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  // Created from the top down, so each parent exists before its child; EEXIST is accepted where
  // another process made a level first.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // The mode is given at creation, never widened afterwards, so no moment exists in which the
    // folder is open to others.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  }
  return {};
}

namespace {

// A new or renamed entry lives in the folder's entries: flush them too, or a crash may lose it.
void sync_folder_of(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (const int folder_descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder_descriptor >= 0) {
    ::fsync(folder_descriptor);
    ::close(folder_descriptor);
  }
}

}  // namespace

namespace {

// `contents` in a new file of mode 0600 beside `path`, flushed and closed; the file goes with the
// returned value unless it was moved into place.
std::expected<TemporaryFile, std::error_code> write_temporary_beside(const fs::path& path, std::string_view contents,
                                                                    mode_t mode = 0600) {
  // The temporary sits in the target's folder, so the later rename stays on one file system and
  // replaces the target in one step.
  std::string pattern = path.string() + ".XXXXXX";
  // mkstemp creates the file with mode 0600 and O_EXCL.
  const int descriptor = ::mkstemp(pattern.data());
  if (descriptor < 0) return std::unexpected(last_error());
  TemporaryFile temporary(descriptor, pattern);
  // The mode is set before any content is written, and the call is skipped when the mode equals
  // what mkstemp gave.
  if (mode != 0600 && ::fchmod(temporary.descriptor(), mode) != 0) return std::unexpected(last_error());
  if (auto written = write_all(temporary.descriptor(), contents); !written) return std::unexpected(written.error());
  // Flushing before the rename keeps a crash from leaving the target name on a file whose content
  // never reached the disk.
  if (::fsync(temporary.descriptor()) != 0) return std::unexpected(last_error());
  if (auto closed = temporary.close(); !closed) return std::unexpected(closed.error());
  return temporary;
}

}  // namespace

std::expected<void, std::error_code> replace_private_file(const fs::path& path, std::string_view contents) {
  auto temporary = write_temporary_beside(path, contents);
  if (!temporary) return std::unexpected(temporary.error());
  // rename replaces an existing path in one step, so readers see either the old file or the new
  // one whole.
  if (::rename(temporary->path().c_str(), path.c_str()) != 0) return std::unexpected(last_error());
  temporary->mark_renamed();
  sync_folder_of(path);
  return {};
}

std::expected<void, std::error_code> replace_file_with_mode(const fs::path& path, std::string_view contents,
                                                           unsigned mode) {
  auto temporary = write_temporary_beside(path, contents, static_cast<mode_t>(mode));
  if (!temporary) return std::unexpected(temporary.error());
  if (::rename(temporary->path().c_str(), path.c_str()) != 0) return std::unexpected(last_error());
  temporary->mark_renamed();
  sync_folder_of(path);
  return {};
}

std::expected<void, std::error_code> create_private_file(const fs::path& path, std::string_view contents,
                                                        const BeforePlace& before_place) {
  auto temporary = write_temporary_beside(path, contents);
  if (!temporary) return std::unexpected(temporary.error());
  // The hook runs after the content is on disk and before the name appears. Its error abandons the
  // file, which is then unlinked.
  if (before_place) {
    if (auto ready = before_place(path); !ready) return std::unexpected(ready.error());
  }
  // A link, unlike a rename, fails on an existing name instead of replacing it.
  if (::link(temporary->path().c_str(), path.c_str()) != 0) return std::unexpected(last_error());
  sync_folder_of(path);
  return {};
}

std::expected<bool, std::error_code> changeable_by_others(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(last_error());
  }
  // Write bits for group or others, or another owner, make the path changeable: mode 0664 gives
  // true, as does another user's file at 0600.
  return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || status.st_uid != ::geteuid();
}

std::expected<void, std::error_code> check_readable(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(last_error());
  // A folder must also be searchable to be listed and entered; AT_EACCESS checks with the
  // effective IDs.
  const int wanted = S_ISDIR(status.st_mode) ? R_OK | X_OK : R_OK;
  if (::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::optional<fs::path>, std::error_code> folder_above_open_to_others(const fs::path& folder) {
  std::error_code error;
  // Made absolute and normalized so the walk climbs real parents rather than ".." entries.
  fs::path current = fs::absolute(folder, error).lexically_normal();
  if (error) return std::unexpected(error);
  for (;;) {
    struct stat status {};
    if (::stat(current.c_str(), &status) != 0) {
      if (errno != ENOENT) return std::unexpected(last_error());
    } else {
      const bool writable = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
      // In a sticky folder only an entry's owner may rename it: safe where this user owns both.
      const bool sticky = (status.st_mode & S_ISVTX) != 0;
      // Returns the first existing level owned by another user, or writable by group or others
      // without the sticky bit.
      if (status.st_uid != ::geteuid() || (writable && !sticky)) return current;
    }
    if (!current.has_relative_path()) return std::nullopt;
    current = current.parent_path();
  }
}

std::expected<bool, std::error_code> owned_by_process_user(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(last_error());
  return status.st_uid == ::geteuid();
}

namespace {

// Narrows the open file or folder to `mode` when its group or others have any access; its type
// must be the one given.
std::expected<void, std::error_code> narrow_mode(int descriptor, mode_t type, mode_t mode) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::unexpected(last_error());
  if ((status.st_mode & S_IFMT) != type) {
    return std::unexpected(std::make_error_code(type == S_IFDIR ? std::errc::not_a_directory : std::errc::invalid_argument));
  }
  // Any group or others bit triggers the change: 0644 becomes 0600, while 0400 has no such bit and
  // stays 0400. fchmod on the descriptor changes the object whose type was just checked.
  if ((status.st_mode & 077) != 0 && ::fchmod(descriptor, mode) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> narrow_opened(int descriptor, mode_t type, mode_t mode) {
  // A negative descriptor is a failed open. errno still holds its cause, so this call must come
  // right after the open.
  if (descriptor < 0) return std::unexpected(last_error());
  auto narrowed = narrow_mode(descriptor, type, mode);
  ::close(descriptor);
  return narrowed;
}

}  // namespace

std::expected<void, std::error_code> keep_file_private(const fs::path& path, WhenMissing missing) {
  const int create = missing == WhenMissing::Create ? O_CREAT : 0;
  // O_NOFOLLOW makes a link at path fail rather than have its target narrowed; O_NONBLOCK keeps a
  // pipe from holding the open. A created file gets 0600, subject to the umask.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | create, 0600);
  // With Skip, only a missing file counts as success; any other failure goes on to narrow_opened,
  // which returns it.
  if (descriptor < 0 && errno == ENOENT && missing == WhenMissing::Skip) return {};
  return narrow_opened(descriptor, S_IFREG, 0600);
}

std::expected<void, std::error_code> keep_folder_private(const fs::path& folder) {
  return narrow_opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), S_IFDIR, 0700);
}

std::expected<void, std::error_code> create_owned_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(last_error());
  struct stat status {};
  // lstat, so a link in the folder's place is refused as not a folder instead of being followed.
  if (::lstat(folder.c_str(), &status) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (status.st_uid != ::geteuid()) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  // Comparing all twelve mode bits also clears the setuid, setgid and sticky bits: 01700 is reset
  // to 0700.
  if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(last_error());
  return {};
}

namespace {

// Removes what `name` names inside the open folder `parent`: a folder's content first, through
// descriptors opened without following links.
void remove_entry_at(int parent, const char* name) {
  // Unlinking a folder without a flag fails with EISDIR on Linux or EPERM elsewhere; only those
  // errors go on to empty it. Any other error, such as ENOENT, ends the call here.
  if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    if (DIR* listing = ::fdopendir(folder)) {
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(listing)) {
        const std::string entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
      }
      for (const auto& entry_name : names) remove_entry_at(::dirfd(listing), entry_name.c_str());
      ::closedir(listing);
    } else {
      ::close(folder);
    }
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void remove_tree_without_following(const fs::path& path) {
  // Only the last name and what lies below it are reached without following links; the parent path
  // is opened normally. If it cannot be opened, nothing is removed.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int descriptor = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  remove_entry_at(descriptor, path.filename().c_str());
  ::close(descriptor);
}

std::vector<fs::path> missing_folders(const fs::path& path) {
  std::vector<fs::path> missing;
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return missing;
  struct stat status {};
  // lstat makes a dangling link count as present. Levels are listed deepest first: for /a/b/c with
  // /a present, the result is /a/b/c, then /a/b.
  for (fs::path folder = absolute.lexically_normal(); ::lstat(folder.c_str(), &status) != 0 && errno == ENOENT;
       folder = folder.parent_path()) {
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  return missing;
}

// With the deepest-first order of missing_folders, each child goes before its parent, so a chain
// of emptied levels is removed in one pass; any rmdir failure is ignored.
void remove_empty_folders(const std::vector<fs::path>& folders) {
  // rmdir removes only an empty folder and never follows a link.
  for (const auto& folder : folders) (void)::rmdir(folder.c_str());
}

bool remove_folder_if_empty(const std::filesystem::path& folder) {
  // True when the folder was removed or was already gone; a folder with entries gives false.
  return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

bool readable_by_others(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  // Starts from the read bits of group and others; each ancestor must then let the same class
  // search it. For a 0644 file inside a 0700 /home/u, both start true, /home/u lacks the search
  // bits, and the result is false.
  bool group = (status.st_mode & S_IRGRP) != 0;
  bool everyone = (status.st_mode & S_IROTH) != 0;
  std::error_code ignored;
  for (std::filesystem::path folder = std::filesystem::absolute(path, ignored).parent_path(); group || everyone;
       folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &status) != 0) return false;
    group = group && (status.st_mode & S_IXGRP) != 0;
    everyone = everyone && (status.st_mode & S_IXOTH) != 0;
    if (folder == folder.root_path()) break;
  }
  return group || everyone;
}

bool changeable_on_the_way_by_others(const std::filesystem::path& start) {
  for (auto current = start;; current = current.parent_path()) {
    struct stat status {};
    if (::stat(current.c_str(), &status) != 0) return true;
    // Only root and the effective user are accepted as owners. A writable level passes only if it
    // is a sticky folder, so /tmp at 1777 owned by root passes.
    const bool others_own = status.st_uid != 0 && status.st_uid != ::geteuid();
    const bool open = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky_folder = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if (others_own || (open && !sticky_folder)) return true;
    if (current == current.parent_path()) return false;
  }
}

bool root_owned_all_the_way(const std::filesystem::path& folder) {
  for (auto current = folder;; current = current.parent_path()) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) return false;
    // A link is resolved and the whole chain of its target is checked too. The walk then still
    // climbs from the link's own place.
    if (S_ISLNK(status.st_mode)) {
      std::error_code error;
      auto resolved = std::filesystem::canonical(current, error);
      if (error || !root_owned_all_the_way(resolved)) return false;
    } else {
      // Each level must be owned by root and, when writable by group or others, must be sticky.
      if (status.st_uid != 0) return false;
      if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) return false;
    }
    if (current == current.parent_path()) return true;
  }
}

std::expected<void, std::error_code> append_line_durably(const std::filesystem::path& file, std::string_view line) {
  // O_APPEND places each write at the current end; the mode 0644 applies only when the file is
  // created.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  std::string text(line);
  text += '\n';
  // The line and its newline go in one write; fewer bytes written than asked count as failure.
  const bool written =
      ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  const std::error_code error = written ? std::error_code() : last_error();
  ::close(fd);
  if (!written) return std::unexpected(error);
  return {};
}

std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path, std::string_view contents,
                                                   unsigned mode) {
  const auto failed = [&](std::error_code error) -> std::expected<void, std::error_code> {
    ::unlink(path.c_str());
    return std::unexpected(error);
  };
  // unlink removes a link itself, not its target. O_EXCL with O_NOFOLLOW then refuses any entry
  // that appeared at the path in between.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(last_error());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(last_error());
  std::error_code error;
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    error = last_error();
  } else if (auto written = write_all(fd, contents); !written) {
    error = written.error();
  } else if (::fsync(fd) != 0) {
    error = last_error();
  }
  ::close(fd);
  // After a failed fchmod, write or flush, the half-written file is removed.
  if (error) return failed(error);
  return {};
}

std::expected<void, std::error_code> flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const bool flushed = ::fsync(fd) == 0;
  const std::error_code error = flushed ? std::error_code() : last_error();
  ::close(fd);
  if (!flushed) return std::unexpected(error);
  return {};
}

std::expected<void, std::error_code> reserve_file_blocks(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  // posix_fallocate returns its error instead of setting errno.
  const int failed = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  ::close(fd);
  // Once the blocks are allocated, later writes within size do not fail for lack of space.
  if (failed == 0) return {};
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return std::unexpected(std::error_code(failed, std::generic_category()));
}

// access checks with the real user and group IDs, unlike the effective-ID check in check_readable.
bool writable_by_process(const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0; }

int current_process_id() { return static_cast<int>(::getpid()); }

}  // namespace quarrytide::sys
