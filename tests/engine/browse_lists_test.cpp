// The crumbs and entries of a folder of a snapshot.
#include "engine/browse_lists.hpp"

#include <gtest/gtest.h>

#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

using Crumbs = std::vector<std::pair<std::string, std::string>>;

TEST(BrowseLists, Crumbs) {
  EXPECT_EQ(path_crumbs("/"), (Crumbs{{"/", ""}}));
  EXPECT_EQ(path_crumbs(""), (Crumbs{{"/", ""}}));
  EXPECT_EQ(path_crumbs("/a/b"), (Crumbs{{"/", ""}, {"a", "/a"}, {"b", "/a/b"}}));
  EXPECT_EQ(path_crumbs("a//b/"), (Crumbs{{"/", ""}, {"a", "/a"}, {"b", "/a/b"}}));
}

TEST(BrowseLists, FoldersFirstThenNamesInByteOrder) {
  ScopedEnvironment environment;
  environment.set("TZ", "UTC");
  const std::vector<Listed> listed{
      {.path = "/b.txt", .kind = ListedKind::Other, .size = 5, .mtime = Timestamp{1'700'000'000, 0}},
      {.path = "/Zeta", .kind = ListedKind::Dir},
      {.path = "/a", .kind = ListedKind::Other, .size = 1},
      {.path = "/ab", .kind = ListedKind::Symlink},
      {.path = "/Alpha", .kind = ListedKind::Dir},
  };
  const auto entries = browse_entries("/", listed);
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/Alpha", "/Zeta", "/a", "/ab", "/b.txt"}));
  EXPECT_TRUE(entries[0].folder);
  EXPECT_FALSE(entries[2].time);
  ASSERT_TRUE(entries[4].time);
  EXPECT_EQ(entries[4].size, 5u);

  const std::vector<Listed> nested{{.path = "/home/owner/notes", .kind = ListedKind::Other}};
  EXPECT_EQ(browse_entries("/home/owner//", nested).at(0).path, "/home/owner/notes");
}

}  // namespace
}  // namespace quarrytide
