/*
 * Finds the mount that holds a path by reading the kernel's mountinfo table, then answers
 * questions about it: its mount point, whether its file system type is a network one, and whether
 * its block device spins. mount_of_path resolves the path to its nearest existing ancestor and
 * picks the longest mount point that contains it. incurs_seek_penalty follows the device's sysfs
 * folder through stacked and partition devices down to a rotational flag. Every file read is
 * size-limited.
 */
#include "sys/volumes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <sstream>
#include <string_view>
#include <vector>

#include "sys/files.hpp"

namespace quarrytide::sys {

namespace fs = std::filesystem;

namespace {

// The mount table and the attribute files are small; anything larger is not what we expect.
constexpr std::uint64_t table_limit = 4 * 1024 * 1024;
constexpr std::uint64_t attribute_limit = 4096;
// Device links of stacked devices (dm over md over partitions) are followed this deep at most.
constexpr int stack_limit = 8;

// Each type is matched exactly against the mount's fs_type; a type not listed counts as local.
constexpr std::array<std::string_view, 12> network_types{
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "glusterfs", "afs", "fuse.sshfs", "fuse.rclone",
    "fuse.glusterfs"};

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"
std::optional<Mount> parse_mount_line(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(std::move(field));
  // A line needs at least seven fields: six fixed ones, then optional tags ended by "-", then the
  // type. In the example, fields[7] is "-", so fs_type is "ext3", the mount point is "/mnt2" and
  // the device is 98:0.
  if (fields.size() < 7) return std::nullopt;
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (separator + 1 >= fields.size()) return std::nullopt;
  Mount mount{.mount_point = unescape_octal(fields[4]), .fs_type = fields[separator + 1]};
  const std::string& device = fields[2];
  const auto colon = device.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const char* begin = device.data();
  // A device field without a colon, or a half that does not start with a number, drops the line.
  if (std::from_chars(begin, begin + colon, mount.major).ec != std::errc{} ||
      std::from_chars(begin + colon + 1, begin + device.size(), mount.minor).ec != std::errc{}) {
    return std::nullopt;
  }
  return mount;
}

std::optional<std::vector<Mount>> read_mounts(const fs::path& mountinfo) {
  auto text = read_file_bytes(mountinfo, table_limit);
  if (!text) return std::nullopt;
  return parse_mount_table(*text);
}

// The nearest ancestor of the path (the path included) whose status can be read, with its
// symbolic links resolved.
std::optional<fs::path> nearest_existing(const fs::path& path) {
  std::error_code error;
  fs::path current = fs::absolute(path, error);
  if (error) return std::nullopt;
  // The path is normalized first, so ".." steps are taken lexically before climbing.
  current = current.lexically_normal();
  while (true) {
    fs::path resolved = fs::canonical(current, error);
    if (!error) return resolved;
    // The root has no relative part; when even the root cannot be resolved, there is no answer.
    if (!current.has_relative_path()) return std::nullopt;
    current = current.parent_path();
  }
}

std::optional<bool> read_rotational(const fs::path& device) {
  auto text = read_file_bytes(device / "queue" / "rotational", attribute_limit);
  if (!text) return std::nullopt;
  // Only the text before the first line feed or space counts, so "0\n" reads as false.
  const std::string_view value = std::string_view(*text).substr(0, text->find_first_of("\n "));
  if (value == "0") return false;
  if (value == "1") return true;
  return std::nullopt;
}

// Whether the block device at `device` (a folder under sysfs) spins; unknown counts as spinning.
bool device_spins(const fs::path& device, int depth) {
  // A stack deeper than stack_limit is reported as spinning rather than followed.
  if (depth > stack_limit) return true;
  std::error_code error;
  const fs::path resolved = fs::canonical(device, error);
  if (error) return true;
  // A stacked device (device mapper, md) is as good as the worst of what it stands on.
  if (fs::is_directory(resolved / "slaves", error)) {
    bool any = false;
    for (const auto& slave : fs::directory_iterator(resolved / "slaves", error)) {
      any = true;
      if (device_spins(slave.path(), depth + 1)) return true;
    }
    // Every slave was read and none spins; an empty or unreadable slaves folder falls through to
    // the checks below.
    if (!error && any) return false;
  }
  // A partition's folder sits inside its disk's folder, and the disk's queue holds the rotational
  // flag.
  if (fs::exists(resolved / "partition", error)) return device_spins(resolved.parent_path(), depth + 1);
  return read_rotational(resolved).value_or(true);
}

}  // namespace

std::string unescape_octal(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Example: "\040" becomes a space (4*8 = 32), the way mountinfo escapes blanks in paths.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool holds_path(const fs::path& mount_point, const fs::path& path) {
  auto [mount_end, path_end] = std::mismatch(mount_point.begin(), mount_point.end(), path.begin(), path.end());
  // Every component of the mount point matched, so "/" holds "/home" and "/home" holds "/home/a";
  // "/ho" does not hold "/home", since components compare whole.
  if (mount_end == mount_point.end()) return true;
  // "/mnt/" ends in an empty component.
  return std::next(mount_end) == mount_point.end() && mount_end->empty();
}

std::vector<Mount> parse_mount_table(std::string_view text) {
  std::vector<Mount> mounts;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (auto mount = parse_mount_line(line)) mounts.push_back(std::move(*mount));
  }
  return mounts;
}

std::optional<Mount> mount_of_path(const fs::path& path, const VolumeSources& sources) {
  const auto existing = nearest_existing(path);
  if (!existing) return std::nullopt;
  const auto mounts = read_mounts(sources.mountinfo);
  if (!mounts) return std::nullopt;
  const Mount* best = nullptr;
  std::size_t best_length = 0;
  for (const Mount& mount : *mounts) {
    const fs::path point(mount.mount_point);
    if (!holds_path(point, *existing)) continue;
    const std::size_t length = mount.mount_point.size();
    // The longest mount point string wins; on a tie, the later table entry replaces the earlier
    // one.
    if (best == nullptr || length >= best_length) {
      best = &mount;
      best_length = length;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<std::string> volume_of_path(const fs::path& path, const VolumeSources& sources) {
  auto mount = mount_of_path(path, sources);
  if (!mount) return std::nullopt;
  return std::move(mount->mount_point);
}

bool is_network_path(const fs::path& path, const VolumeSources& sources) {
  const auto mount = mount_of_path(path, sources);
  if (!mount) return false;
  for (std::string_view type : network_types) {
    if (mount->fs_type == type) return true;
  }
  return false;
}

bool incurs_seek_penalty(const Mount& mount, const VolumeSources& sources) {
  const fs::path device =
      sources.sysfs / "dev" / "block" / (std::to_string(mount.major) + ":" + std::to_string(mount.minor));
  return device_spins(device, 0);
}

}  // namespace quarrytide::sys
