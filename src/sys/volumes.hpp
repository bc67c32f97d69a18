// The volume facts of a path on this machine, read from the kernel's mount table
// (`/proc/self/mountinfo`) and the block devices' attributes under `/sys`: the mount that holds a
// path, whether that mount is a network file system, and whether the disk behind it pays a seek
// penalty (spins). Readers never fail: what cannot be read is answered as the callers' safe case
// (no mount, not a network path, a spinning disk). Safe from any thread; nothing is cached, so a
// mount made while the program runs is seen at the next call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrytide::sys {

// Where the facts are read. Tests point both at fixture files.
struct VolumeSources {
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::filesystem::path sysfs = "/sys";
};

// One line of the mount table, as far as the volume facts need it.
struct Mount {
  std::string mount_point;  // unescaped ("\040" is a space)
  std::string fs_type;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  friend bool operator==(const Mount&, const Mount&) = default;
};

// The mounts of a mount table's text (mountinfo's lines), in table order; lines that do not
// read are left out.
[[nodiscard]] std::vector<Mount> parse_mount_table(std::string_view text);

// A mount table's text as the kernel and fstab write it: "\040" and its kin (space, tab, line
// feed, backslash as three octal digits) decoded.
[[nodiscard]] std::string unescape_octal(std::string_view text);

// Whether `mount_point` is `path` or one of its ancestors, component by component.
[[nodiscard]] bool holds_path(const std::filesystem::path& mount_point, const std::filesystem::path& path);

// The mount that holds the nearest existing ancestor of `path` (the path included; a relative
// path is made absolute first): of the mounts whose mount point is that ancestor or one of its
// ancestors, the one with the longest mount point, and of equal ones the last in table order (a
// later mount hides an earlier one). None when no ancestor exists or the table cannot be read.
[[nodiscard]] std::optional<Mount> mount_of_path(const std::filesystem::path& path,
                                                 const VolumeSources& sources = {});

// The mount point of the volume that holds `path`, as `mount_of_path` finds it.
[[nodiscard]] std::optional<std::string> volume_of_path(const std::filesystem::path& path,
                                                        const VolumeSources& sources = {});

// Whether the mount that holds `path` is a network file system (nfs, nfs4, cifs, smb3, 9p,
// ceph, glusterfs, fuse.sshfs, fuse.rclone and their kin). False when the mount is unknown.
bool is_network_path(const std::filesystem::path& path, const VolumeSources& sources = {});

// Whether the disk behind the mount's device incurs a seek penalty: true unless
// `<sysfs>/dev/block/MAJ:MIN/queue/rotational` of that disk reads 0. A partition answers for its
// parent disk; a device-mapper or md device answers for its `slaves` (held when any of them
// spins or cannot be read, or when it has none); a value that cannot be read counts as spinning.
bool incurs_seek_penalty(const Mount& mount, const VolumeSources& sources = {});

}  // namespace quarrytide::sys
