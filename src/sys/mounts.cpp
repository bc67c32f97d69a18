/*
 * Splits the fstab and mountinfo texts into lines and blank-separated fields and turns them into
 * normalized mount-point paths, then decides from those lists whether a folder lies under a mount
 * whose disk is away. `away_mount_point` first checks the fstab entries that hold the folder
 * against what mountinfo lists as mounted. It then falls back to the volume folders under
 * `/run/media` and `/media`, where it looks at the disk once, to see whether the volume folder
 * exists.
 */
#include "sys/mounts.hpp"

#include "sys/volumes.hpp"

#include <algorithm>
#include <system_error>

namespace quarrytide::sys {
namespace {

namespace fs = std::filesystem;

// The fields of a line split at blanks.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  // Runs of spaces and tabs separate fields, and leading or trailing blanks give no empty field,
  // so a blank line gives none; "  /dev/sda1\t/mnt  " gives "/dev/sda1" and "/mnt".
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) break;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

template <typename Each>
void for_each_line(std::string_view text, Each each) {
  std::size_t at = 0;
  // The `<=` also visits the text after the last newline, even when it is empty: "a\nb\n" calls
  // `each` with "a", "b" and "", and an empty text calls it once with "". Callers skip such lines
  // because they have no fields.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    each(text.substr(at, end - at));
    at = end + 1;
  }
}

// The first `depth` components of `folder` below `base`; none when it has fewer.
std::optional<fs::path> folder_below(const fs::path& folder, const fs::path& base, std::size_t depth) {
  if (!holds_path(base, folder)) return std::nullopt;
  fs::path result = base;
  auto at = folder.begin();
  // Skips as many components of `folder` as `base` has, then appends the next `depth`. Example:
  // "/run/media/ann/usb/x" below "/run/media" at depth 2 gives "/run/media/ann/usb", while
  // "/run/media/ann" alone gives none.
  std::advance(at, std::distance(base.begin(), base.end()));
  for (std::size_t i = 0; i < depth; ++i, ++at) {
    // An empty component comes from a trailing separator and is no folder name, so "/media/" gives
    // none at depth 1.
    if (at == folder.end() || at->empty()) return std::nullopt;
    result /= *at;
  }
  return result;
}

bool folder_exists(const fs::path& folder) {
  std::error_code error;
  // A failure to check, such as a permission error, counts as no folder.
  return fs::is_directory(folder, error);
}

}  // namespace

std::vector<fs::path> fstab_mount_points(std::string_view text) {
  std::vector<fs::path> points;
  for_each_line(text, [&](std::string_view line) {
    const auto fields = fields_of(line);
    // Fewer than two fields means a blank or short line; a first field starting with `#` is a
    // comment.
    if (fields.size() < 2 || fields[0].starts_with('#')) return;
    if (fields.size() >= 3 && fields[2] == "swap") return;
    if (!fields[1].starts_with('/')) return;  // "none", "swap"
    // Normalizing makes "/mnt//data" and "/mnt/./data" compare equal to "/mnt/data".
    points.emplace_back(fs::path(unescape_octal(fields[1])).lexically_normal());
  });
  return points;
}

std::vector<fs::path> mounted_points(std::string_view text) {
  std::vector<fs::path> points;
  for (const auto& mount : parse_mount_table(text)) points.emplace_back(fs::path(mount.mount_point).lexically_normal());
  return points;
}

std::optional<fs::path> away_mount_point(const fs::path& given, const MountTables& tables) {
  if (!given.is_absolute()) return std::nullopt;
  const fs::path folder = given.lexically_normal();
  const auto mounted = tables.mountinfo ? mounted_points(*tables.mountinfo) : std::vector<fs::path>{};
  const auto is_mounted = [&](const fs::path& point) {
    return std::ranges::any_of(mounted, [&](const fs::path& m) { return m == point; });
  };
  if (tables.fstab) {
    for (const auto& point : fstab_mount_points(*tables.fstab)) {
      // The root entry is skipped because it would hold every folder. Among the others, the first
      // entry in fstab order that holds the folder and is not mounted wins.
      if (point == "/" || !holds_path(point, folder)) continue;
      // Without mountinfo no entry can be judged unmounted, so this step finds nothing.
      if (tables.mountinfo && !is_mounted(point)) return point;
    }
  }
  struct VolumeBase {
    fs::path base;
    std::size_t depth;
  };
  // Only the first base that holds the folder decides, because every path past `continue` returns,
  // so a folder under "/run/media" is never tried against "/media".
  for (const auto& [base, depth] : {VolumeBase{"/run/media", 2}, VolumeBase{"/media", 1}}) {
    const auto volume = folder_below(folder, base, depth);
    if (!volume) continue;
    if (!folder_exists(*volume)) return volume;
    if (!tables.mountinfo) return std::nullopt;
    // Any mount point strictly below the base that holds the folder counts as the disk being
    // there. "/media/usb" being mounted covers "/media/usb/repo", but a mount of "/media" itself
    // does not.
    const bool on_volume = std::ranges::any_of(mounted, [&](const fs::path& m) {
      return m != base && holds_path(base, m) && holds_path(m, folder);
    });
    return on_volume ? std::nullopt : volume;
  }
  return std::nullopt;
}

}  // namespace quarrytide::sys
