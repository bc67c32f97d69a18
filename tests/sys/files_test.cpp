/*
 * Checks the private-file helpers of sys. Folders made by create_private_directories get mode
 * 0700, while an existing parent keeps its own mode. replace_private_file and create_private_file
 * leave a 0600 file with no temporary beside it, and create_private_file refuses an existing path
 * with file_exists. changeable_by_others reads the group and others write bits. missing_folders
 * lists absent folders from the deepest up, and remove_empty_folders later removes only those
 * still empty, leaving a link put in one's place alone.
 */
#include "sys/files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// Masks with 07777 to keep the permission, set-id and sticky bits and drop the file-type bits, so
// a regular file at 0644 compares as 0644 rather than 0100644; a failed stat is recorded as a test
// failure and the result is then 0.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(PrivateFiles, NewFoldersAndFilesArePrivate) {
  TemporaryFolder root;
  ::chmod(root.path().c_str(), 0755);
  // Two missing levels under root; root was set to 0755 first so the last check can tell that an
  // existing folder is not tightened to 0700.
  ASSERT_TRUE(sys::create_private_directories(root / "a" / "b"));
  EXPECT_EQ(mode_of(root / "a"), 0700u);
  EXPECT_EQ(mode_of(root / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(root.path()), 0755u) << "an existing folder keeps its mode";

  const auto file = root / "a" / "b" / "secret";
  // The file starts readable by others (0644), so the mode check after replacing shows the old
  // mode is not carried over to the new content.
  write_text_file(file, "old");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(sys::replace_private_file(file, "new"));
  EXPECT_EQ(read_text_file(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  // Counting the folder's entries catches a leftover temporary next to the target: exactly one,
  // the file itself, must remain.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "a" / "b"), {}), 1)
      << "no temporary file is left behind";
}

TEST(PrivateFiles, ACreatedFileIsPrivateAndNeverReplacesOne) {
  TemporaryFolder root;
  ASSERT_TRUE(sys::create_private_file(root / "profile.toml", "new"));
  EXPECT_EQ(read_text_file(root / "profile.toml"), "new");
  EXPECT_EQ(mode_of(root / "profile.toml"), 0600u);
  // A second create on the same path must fail with file_exists and leave the first content as it
  // was, unlike replace_private_file which overwrites.
  auto again = sys::create_private_file(root / "profile.toml", "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read_text_file(root / "profile.toml"), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path()), {}), 1)
      << "no temporary file is left behind";
}

TEST(PrivateFiles, RefusesAFileInPlaceOfAFolder) {
  TemporaryFolder root;
  write_text_file(root / "file", "");
  // A regular file where a folder is needed means the chain cannot be made, and the call must give
  // a false result.
  EXPECT_FALSE(sys::create_private_directories(root / "file" / "below"));
}

TEST(PrivateFiles, ChangeableByOthers) {
  TemporaryFolder root;
  const auto file = root / "file";
  // A path that does not exist is reported as not changeable.
  EXPECT_EQ(sys::changeable_by_others(file), false) << "missing";
  write_text_file(file, "");
  // Only write bits for group (020) or others (002) count: 0644 gives them reads alone, so it is
  // false, while 0664 and 0602 are true.
  const struct {
    unsigned mode;
    bool changeable;
  } cases[] = {{0600, false}, {0644, false}, {0664, true}, {0602, true}};
  for (const auto& c : cases) {
    ::chmod(file.c_str(), c.mode);
    EXPECT_EQ(sys::changeable_by_others(file), c.changeable) << std::oct << c.mode;
  }
}

TEST(PreparedFolders, OnlyEmptyFoldersThatWereMissingGo) {
  TemporaryFolder root;
  const auto target = root / "a" / "b" / "c";
  const auto missing = sys::missing_folders(target);
  // The list runs from the target up to the highest missing ancestor, so removing in that order
  // empties each child before its parent; root already exists and is not listed.
  EXPECT_EQ(missing, (std::vector<std::filesystem::path>{target, root / "a" / "b", root / "a"}));
  EXPECT_TRUE(sys::missing_folders(root.path()).empty());

  std::filesystem::create_directories(target);
  // A file in a keeps it non-empty, so only c and b may go and a stays.
  write_text_file(root / "a" / "kept", "something was put here");
  sys::remove_empty_folders(missing);
  EXPECT_FALSE(std::filesystem::exists(root / "a" / "b"));
  EXPECT_TRUE(std::filesystem::exists(root / "a" / "kept"));

  // A link in place of a missing folder is neither followed nor removed with its target.
  std::filesystem::create_directories(root / "elsewhere");
  std::filesystem::create_directory_symlink(root / "elsewhere", root / "a" / "b");
  // Reusing the earlier list: c no longer exists, b is now the link, and a still holds kept, so
  // nothing here may be removed.
  sys::remove_empty_folders(missing);
  EXPECT_TRUE(std::filesystem::is_symlink(root / "a" / "b"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "elsewhere"));
}

}  // namespace
}  // namespace quarrytide
