// The mount rule over fixture copies of fstab and mountinfo.
#include "sys/mounts.hpp"


#include <gtest/gtest.h>

#include "support/temporary_folder.hpp"

namespace quarrytide::sys {
namespace {

namespace fs = std::filesystem;

// Reads a file from the tests' sys/fixtures folder as text.
std::string fixture(const char* name) {
  return read_text_file(fs::path(QUARRYTIDE_TESTS_DIR) / "sys" / "fixtures" / name);
}

// The fstab text first, then the mountinfo text.
MountTables fixtures() { return {fixture("fstab"), fixture("mountinfo")}; }

TEST(Mounts, TheFilesGiveTheirMountPoints) {
  EXPECT_EQ(fstab_mount_points(fixture("fstab")),
            (std::vector<fs::path>{"/", "/mnt/backup", "/srv/my photos", "/tmp"}));
  // mountinfo gives its points in its own order and lacks /mnt/backup, which fstab lists, so that
  // entry is the one left unmounted.
  EXPECT_EQ(mounted_points(fixture("mountinfo")), (std::vector<fs::path>{"/", "/tmp", "/srv/my photos"}));
}

// Only /mnt/backup is listed and not mounted. A folder is away when it is that point or lies below
// it by whole path components, so /mnt/backupx does not match, the .. case shows the path is
// normalised before comparing, and a relative folder is never away.
TEST(Mounts, AFolderUnderAnUnmountedEntryIsAway) {
  struct Case {
    const char* folder;
    std::optional<fs::path> away;
  } cases[] = {
      {"/mnt/backup/repo", fs::path("/mnt/backup")},
      {"/mnt/backup", fs::path("/mnt/backup")},
      {"/mnt/backup/../other/repo", std::nullopt},
      {"/mnt/backupx/repo", std::nullopt},
      {"/srv/my photos/repo", std::nullopt},
      {"/home/me/repo", std::nullopt},
      {"relative/repo", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(away_mount_point(c.folder, fixtures()), c.away) << c.folder;
}

TEST(Mounts, WithoutMountinfoNoEntryCountsAsUnmounted) {
  // Without mountinfo nothing is known to be unmounted, so no fstab entry makes a folder away.
  EXPECT_EQ(away_mount_point("/mnt/backup/repo", {fixture("fstab"), std::nullopt}), std::nullopt);
}

TEST(Mounts, AMissingVolumeFolderUnderMediaIsAway) {
  // The machine's own /media and /run/media hold no such volume.
  EXPECT_EQ(away_mount_point("/media/no-such-volume-7f3/repo", {}), fs::path("/media/no-such-volume-7f3"));
  // With empty tables, a volume folder that does not exist makes its contents away; under
  // /run/media that folder sits one level below the user's folder.
  EXPECT_EQ(away_mount_point("/run/media/nobody-7f3/USB/repo", {}), fs::path("/run/media/nobody-7f3/USB"));
  // /media itself names no volume, so it is not away.
  EXPECT_EQ(away_mount_point("/media", {}), std::nullopt);
}

}  // namespace
}  // namespace quarrytide::sys
