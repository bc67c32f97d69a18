/*
 * Lists one folder through a descriptor opened without following links, keeping each entry's kind
 * and, for files, its size. It also tests a path for being a folder and reports the room the user
 * may still fill on the disk that holds a folder. The three functions share no state.
 */
#include "sys/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string_view>

namespace quarrytide::sys {

std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  // O_NOFOLLOW with O_DIRECTORY makes the open fail when a link stands in place of the folder or
  // the path is not a folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  // fdopendir owns the descriptor only once it succeeds, so on failure the descriptor is still
  // ours to close.
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<FolderEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry read{.name = std::string(name)};
    struct stat info{};
    bool stated = false;
    unsigned char type = entry->d_type;
    // Some file systems leave the type unset, so the entry is stat'ed itself; anything that is
    // neither a folder nor a link counts as a file.
    if (type == DT_UNKNOWN) {
      stated = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
      if (stated) type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      read.kind = FolderEntry::Kind::Folder;
    } else if (type == DT_LNK) {
      read.kind = FolderEntry::Kind::Link;
    } else {
      if (!stated) stated = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
      read.size = stated ? static_cast<std::uint64_t>(info.st_size) : 0;
    }
    entries.push_back(std::move(read));
  }
  ::closedir(dir);
  return entries;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder) {
  struct statvfs disk{};
  if (::statvfs(folder.c_str(), &disk) != 0) return std::nullopt;
  // Blocks open to unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
  // 4096000.
  return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

}  // namespace quarrytide::sys
