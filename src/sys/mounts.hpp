// The machine's mount table as the creation of a local repository needs it: the mount points
// that `/etc/fstab` names and those that are mounted now (`/proc/self/mountinfo`), and the rule
// that tells whether a folder lies where a disk is expected but absent. An unplugged disk leaves
// an empty mount folder (or none) behind, and a repository created there would fill the root
// file system instead. Pure functions over the two texts; `Platform::mount_tables` reads them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide::sys {

// The two texts, none when a file cannot be read.
struct MountTables {
  std::optional<std::string> fstab;
  std::optional<std::string> mountinfo;
};

// The mount points of the file systems that fstab lists, in order; comments, swap and entries
// without a mount point are left out. Octal escapes ("\040" for a space) are decoded.
[[nodiscard]] std::vector<std::filesystem::path> fstab_mount_points(std::string_view text);

// The mount points of mountinfo's lines (its fifth field), in order, decoded as above.
[[nodiscard]] std::vector<std::filesystem::path> mounted_points(std::string_view text);

// Where the disk of `folder` is away, when it is: the mount point of an fstab entry at or above
// the folder that is not mounted now, or the volume folder under `/media` or `/run/media` that
// is missing (the first folder below `/media`, the second below `/run/media`, which is the
// user's). When mountinfo was read, a folder under those two must also lie on a file system
// mounted below them. None when the folder is not relative to a known mount, or the folder is
// relative. Looks at the disk only to see whether the volume folder exists.
[[nodiscard]] std::optional<std::filesystem::path> away_mount_point(const std::filesystem::path& folder,
                                                                   const MountTables& tables);

}  // namespace quarrytide::sys
