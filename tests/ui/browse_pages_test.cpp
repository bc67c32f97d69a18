// The query readers of the browse pages and the choice of the snapshot a changes page compares
// with.
#include <gtest/gtest.h>

#include "support/scoped_environment.hpp"

#include "support/catalog_language.hpp"
#include "ui/diff_page.hpp"
#include "ui/find_page.hpp"
#include "ui/snapshot_page.hpp"

namespace quarrytide {
namespace {

// Browse queries decode percent escapes and "+" as a space and skip keys they do not know, like
// "other"; an empty query still reads, with an empty path and from 0.
TEST(BrowsePages, BrowseQueryReadsPathAndDir) {
  const auto read = read_browse_query("path=%2Fa+b%2Fc&dir=true&other=1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->path, "/a b/c");
  EXPECT_TRUE(read->dir);
  EXPECT_EQ(read_browse_query("")->path, "");
  EXPECT_EQ(read_browse_query("")->from, 0U);
  EXPECT_EQ(read_browse_query("path=%2F&from=2000")->from, 2000U);
  // Each of these is refused: a key given twice, a dir that is not written as true or false, a
  // broken escape, and a from that is empty, signed or not wholly digits.
  for (const char* refused : {"path=a&path=b", "dir=yes", "dir=true&dir=false", "path=%zz", "from=-1", "from=",
                              "from=1x", "from=1&from=2"}) {
    EXPECT_FALSE(read_browse_query(refused)) << refused;
  }
  EXPECT_EQ(read_find_query("name=%20x%20&x=1")->name, " x ");
  EXPECT_EQ(read_find_query("name=x")->from, 0U);
  EXPECT_EQ(read_find_query("name=x&from=1000")->from, 1000U);
  // The name may hold spaces but not a decoded NUL, line feed or carriage return.
  for (const char* refused : {"name=a&name=b", "name=a%00b", "name=a%0Ab", "name=a%0Db", "from=x", "from=1&from=2"}) {
    EXPECT_FALSE(read_find_query(refused)) << refused;
  }
}

// Builds a snapshot at whole seconds, with the nanoseconds left at zero.
Snapshot snapshot(const char* id, std::int64_t seconds, std::vector<std::string> paths) {
  return Snapshot{.id = {id}, .time = Timestamp{seconds, 0}, .paths = std::move(paths)};
}

TEST(BrowsePages, PreviousSnapshotHasTheSamePathsAndIsNewestOlder) {
  // Paths in another order still count as the same. 5555 has the target's own time, so it is not
  // older; 4444 lacks "/b"; and 1111, at 50, is older than the pair at 90.
  const Snapshot target = snapshot("aaaa", 100, {"/b", "/a"});
  const std::vector<Snapshot> listing{snapshot("1111", 50, {"/a", "/b"}),    snapshot("2222", 90, {"/a", "/b", "/a"}),
                                      snapshot("3333", 90, {"/b", "/a"}),    snapshot("4444", 95, {"/a"}),
                                      snapshot("5555", 100, {"/a", "/b"}), target};
  const Snapshot* previous = previous_snapshot(target, listing);
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(previous->id.text, "3333");  // equal times: the later one in the listing
  // The first listing entry, at 50 seconds, has nothing older with its paths, so there is no
  // previous one.
  EXPECT_EQ(previous_snapshot(listing[0], listing), nullptr);
}

// A thousand rows a page, counted across the groups: each page keeps the groups it reaches, with
// their hits on that page, and links on to the next while hits follow.
TEST(BrowsePages, FindShowsItsHitsAThousandAPage) {
  // Builds three groups of 600, 600 and 5 hits, 1205 in all, and shows each kept group as its
  // name, its first hit and its hit count.
  const auto page_from = [](std::size_t from) {
    std::vector<FindGroup> groups(3);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      groups[g].snapshots = std::to_string(g);
      for (std::size_t i = 0; i < (g == 2 ? 5U : 600U); ++i) groups[g].hits.push_back(FindHit{.path = std::to_string(i)});
    }
    const RowWindow window = keep_hits(groups, from);
    std::string shown;
    for (const FindGroup& group : groups) {
      shown += group.snapshots + ":" + group.hits.front().path + "+" + std::to_string(group.hits.size()) + " ";
    }
    return std::pair(shown, window);
  };
  // From 0 the page holds rows 0 to 999: all 600 of group 0 and the first 400 of group 1, leaving
  // 1205 - 1000 = 205 rows after it.
  const auto [first, first_window] = page_from(0);
  EXPECT_EQ(first, "0:0+600 1:0+400 ");
  EXPECT_EQ(first_window.rows_not_shown, 205U);
  EXPECT_EQ(first_window.next_from, 1000U);
  const auto [second, second_window] = page_from(1000);
  // From 1000, group 0 has no hits on the page and is dropped, and group 1 starts at its hit 400;
  // nothing follows, so there is no next page.
  EXPECT_EQ(second, "1:400+200 2:0+5 ");
  EXPECT_EQ(second_window.rows_not_shown, 0U);
  EXPECT_EQ(second_window.next_from, std::nullopt);
  // Past the end every group is emptied, and the window's first row stops at the total, 1205.
  const auto [beyond, beyond_window] = page_from(5000);
  EXPECT_EQ(beyond, "");
  EXPECT_EQ(beyond_window.first, 1205U);
}

TEST(BrowsePages, FindNotesGiveSizesWithTheirUnit) {
  InLanguage english("en");
  ScopedEnvironment zone;
  // Berlin is two hours ahead of UTC on the note's day, so 12:00 becomes 14:00, and 3000 bytes
  // over 1024 give 2.9 KiB.
  zone.set("TZ", "Europe/Berlin");
  // rustic's time is UTC: it is shown in the local zone.
  EXPECT_EQ(find_note_with_unit("-rw-r--r--      ann    staff      3000  1 Oct 2026 12:00"),
            "-rw-r--r--      ann    staff      2.9 KiB  2026-10-01 14:00");
  EXPECT_EQ(find_note_with_unit("drwxr-xr-x ann staff 0 ?"), "drwxr-xr-x ann staff 0 B ?");
  // A note with too few fields, or with a size that is not a number, comes back as it was.
  for (const char* unchanged : {"", "-rw-r--r-- ann", "-rw-r--r-- ann staff ? ?", "-rw-r--r-- ann staff 12x ?"}) {
    EXPECT_EQ(find_note_with_unit(unchanged), unchanged);
  }
  InLanguage italian("it");
  // 2306867 bytes over 1048576 is 2.2 MiB, written with the Italian decimal comma.
  EXPECT_EQ(find_note_with_unit("-rw-r--r-- ann staff 2306867 ?"), "-rw-r--r-- ann staff 2,2 MiB ?");
}

}  // namespace
}  // namespace quarrytide
