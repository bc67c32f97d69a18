// The query readers of the browse pages and the choice of the snapshot a changes page compares
// with.
#include <gtest/gtest.h>

#include "support/catalog_language.hpp"
#include "ui/diff_page.hpp"
#include "ui/find_page.hpp"
#include "ui/snapshot_page.hpp"

namespace quarrytide {
namespace {

TEST(BrowsePages, BrowseQueryReadsPathAndDir) {
  const auto read = read_browse_query("path=%2Fa+b%2Fc&dir=true&other=1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->path, "/a b/c");
  EXPECT_TRUE(read->dir);
  EXPECT_EQ(read_browse_query("")->path, "");
  EXPECT_EQ(read_browse_query("")->from, 0U);
  EXPECT_EQ(read_browse_query("path=%2F&from=2000")->from, 2000U);
  for (const char* refused : {"path=a&path=b", "dir=yes", "dir=true&dir=false", "path=%zz", "from=-1", "from=",
                              "from=1x", "from=1&from=2"}) {
    EXPECT_FALSE(read_browse_query(refused)) << refused;
  }
  EXPECT_EQ(*read_find_query("name=%20x%20&x=1"), " x ");
  for (const char* refused : {"name=a&name=b", "name=a%00b", "name=a%0Ab", "name=a%0Db"}) {
    EXPECT_FALSE(read_find_query(refused)) << refused;
  }
}

Snapshot snapshot(const char* id, std::int64_t seconds, std::vector<std::string> paths) {
  return Snapshot{.id = {id}, .time = Timestamp{seconds, 0}, .paths = std::move(paths)};
}

TEST(BrowsePages, PreviousSnapshotHasTheSamePathsAndIsNewestOlder) {
  const Snapshot target = snapshot("aaaa", 100, {"/b", "/a"});
  const std::vector<Snapshot> listing{snapshot("1111", 50, {"/a", "/b"}),    snapshot("2222", 90, {"/a", "/b", "/a"}),
                                      snapshot("3333", 90, {"/b", "/a"}),    snapshot("4444", 95, {"/a"}),
                                      snapshot("5555", 100, {"/a", "/b"}), target};
  const Snapshot* previous = previous_snapshot(target, listing);
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(previous->id.text, "3333");  // equal times: the later one in the listing
  EXPECT_EQ(previous_snapshot(listing[0], listing), nullptr);
}

TEST(BrowsePages, FindKeepsTheFirstThousandHits) {
  std::vector<FindGroup> groups(3);
  groups[0].hits.resize(600);
  groups[1].hits.resize(600);
  groups[2].hits.resize(5);
  EXPECT_EQ(keep_first_hits(groups, 1000), 205U);
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[1].hits.size(), 400U);
}

TEST(BrowsePages, FindNotesGiveSizesWithTheirUnit) {
  InLanguage english("en");
  EXPECT_EQ(find_note_with_unit("-rw-r--r--      ann    staff      3000  1 Oct 2026 12:00"),
            "-rw-r--r--      ann    staff      2.9 KiB  1 Oct 2026 12:00");
  EXPECT_EQ(find_note_with_unit("drwxr-xr-x ann staff 0 ?"), "drwxr-xr-x ann staff 0 B ?");
  for (const char* unchanged : {"", "-rw-r--r-- ann", "-rw-r--r-- ann staff ? ?", "-rw-r--r-- ann staff 12x ?"}) {
    EXPECT_EQ(find_note_with_unit(unchanged), unchanged);
  }
  InLanguage italian("it");
  EXPECT_EQ(find_note_with_unit("-rw-r--r-- ann staff 2306867 ?"), "-rw-r--r-- ann staff 2,2 MiB ?");
}

}  // namespace
}  // namespace quarrytide
