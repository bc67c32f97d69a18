// One folder's entries read without following links, whether a path is a folder (following
// links), and the room left for this user on the disk that holds a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarrytide::sys {

// One entry of a folder; `size` only for `File`, 0 when its metadata could not be read.
struct FolderEntry {
  enum class Kind : std::uint8_t { Folder, Link, File };
  std::string name;
  Kind kind = Kind::File;
  std::uint64_t size = 0;
};

// The entries of `folder` but "." and "..", without following links (a link in place of the
// folder itself is refused); the metadata is read only for an entry that is not a folder or a
// link. None when the folder cannot be opened.
[[nodiscard]] std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// Whether `path` is a folder, following links.
[[nodiscard]] bool is_folder(const std::filesystem::path& path);

// The bytes that this user may still write on the disk of `folder`; none when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);

}  // namespace quarrytide::sys
