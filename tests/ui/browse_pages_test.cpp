// The query readers of the browse pages and the choice of the snapshot a changes page compares
// with.
#include <gtest/gtest.h>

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
  for (const char* refused : {"path=a&path=b", "dir=yes", "dir=true&dir=false", "path=%zz"}) {
    EXPECT_FALSE(read_browse_query(refused)) << refused;
  }
  EXPECT_EQ(*read_find_query("name=%20x%20&x=1"), " x ");
  EXPECT_FALSE(read_find_query("name=a&name=b"));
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

}  // namespace
}  // namespace quarrytide
