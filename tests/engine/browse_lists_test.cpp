// The crumbs and entries of a folder of a snapshot.
#include "engine/browse_lists.hpp"

#include <gtest/gtest.h>

#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

using Crumbs = std::vector<std::pair<std::string, std::string>>;

// The root crumb always comes first, with an empty path, and the empty string and "/" give only
// that crumb. Repeated and trailing slashes add no crumb, and each further crumb pairs a segment
// with the absolute path up to it: "a//b/" gives ("a", "/a") and then ("b", "/a/b").
TEST(BrowseLists, Crumbs) {
  EXPECT_EQ(path_crumbs("/"), (Crumbs{{"/", ""}}));
  EXPECT_EQ(path_crumbs(""), (Crumbs{{"/", ""}}));
  EXPECT_EQ(path_crumbs("/a/b"), (Crumbs{{"/", ""}, {"a", "/a"}, {"b", "/a/b"}}));
  EXPECT_EQ(path_crumbs("a//b/"), (Crumbs{{"/", ""}, {"a", "/a"}, {"b", "/a/b"}}));
}

TEST(BrowseLists, FoldersFirstThenNamesInByteOrder) {
  ScopedEnvironment environment;
  // Pins the time zone so that an entry's time does not depend on the machine running the test.
  environment.set("TZ", "UTC");
  const std::vector<FolderEntry> listed{
      {.mtime = Timestamp{1'700'000'000, 0}, .name = "b.txt", .size = 5, .kind = EntryKind::File},
      {.name = "Zeta", .kind = EntryKind::Dir},
      {.name = "a", .size = 1, .kind = EntryKind::File},
      {.name = "ab", .kind = EntryKind::Symlink},
      {.name = "Alpha", .kind = EntryKind::Dir},
  };
  const auto entries = browse_entries("/", listed);
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path);
  // Folders come first, then names in byte order, so "Alpha" precedes "Zeta" and "a" precedes "ab"
  // and "b.txt".
  EXPECT_EQ(paths, (std::vector<std::string>{"/Alpha", "/Zeta", "/a", "/ab", "/b.txt"}));
  EXPECT_EQ(entries[0].kind, EntryKind::Dir);
  // Only b.txt carries an mtime, so only the fifth row has a time.
  EXPECT_FALSE(entries[2].time);
  ASSERT_TRUE(entries[4].time);
  EXPECT_EQ(entries[4].size, 5u);

  const std::vector<FolderEntry> nested{{.name = "notes"}};
  EXPECT_EQ(browse_entries("/home/owner//", nested).at(0).path, "/home/owner/notes");
  // A limit keeps the first rows of the order.
  const auto first_two = browse_entries("", listed, 2);
  ASSERT_EQ(first_two.size(), 2U);
  EXPECT_EQ(first_two[1].path, "/Zeta");
  // Skipped rows: the next ones of the same order; past the end, none.
  const auto next_two = browse_entries("", listed, 2, 2);
  ASSERT_EQ(next_two.size(), 2U);
  EXPECT_EQ(next_two[0].path, "/a");
  EXPECT_EQ(next_two[1].path, "/ab");
  // With five rows, skipping four leaves only "/b.txt", which is fewer than the limit of two.
  EXPECT_EQ(browse_entries("", listed, 2, 4).size(), 1U);
  EXPECT_TRUE(browse_entries("", listed, 2, 9).empty());
}

}  // namespace
}  // namespace quarrytide
