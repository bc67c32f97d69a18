// The readers of rustic's find and diff output and the folder a snapshot opens at.
#include "engine/snapshot_browse.hpp"

#include <gtest/gtest.h>

#include "engine/run_words.hpp"
#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

TEST(SnapshotBrowse, StartFolderOfASnapshot) {
  const struct {
    std::string requested;
    std::vector<std::string> paths;
    std::string folder;
  } cases[] = {
      {"", {"C:\\Users\\me"}, "/C/Users/me"},
      {"", {"\\\\server\\share\\docs"}, "/server/share/docs"},
      {"", {"/home/me"}, "/home/me"},
      {"", {"/home/me", "/etc"}, ""},
      {"", {"docs"}, ""},
      {"", {"C:data"}, ""},
      {"C/Users/", {"C:\\Users\\me"}, "C/Users/"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_browse_path(c.requested, c.paths), c.folder) << c.paths[0];
}

TEST(SnapshotBrowse, QuotedPathsAreUnescaped) {
  const struct {
    std::string line;
    std::optional<std::string> path;
  } cases[] = {
      {R"(+    "caf\u{e9}")", "café"},
      {R"(M "a\u{d800}b")", "ab"},
      {R"(M "a\u{zz}b")", "ab"},
      {R"(M "tab\there")", "tab\there"},
      {R"(M "end\")", "end"},
      {R"(M "q\"uote\\n")", "q\"uote\\n"},
      {R"(M "only one)", std::nullopt},
      {"no quotes", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto quoted = split_quoted_paths(c.line);
    ASSERT_EQ(quoted.has_value(), c.path.has_value()) << c.line;
    if (quoted) {
      EXPECT_EQ(quoted->path, *c.path) << c.line;
    }
  }
}

TEST(SnapshotBrowse, FindOutputGroupsHitsUnderTheirHeads) {
  const auto groups = read_find_output(
      "  \"before/any.txt\"\n"
      "found in 1a2b3c4d from 2024-05-01 10:00:00 (+3)\r\n"
      "-rw-r--r-- me me 5 1 May 2024 10:00 \"dir/file.txt\"\n"
      "  \"dir/two.txt\"\n"
      "found in 5e6f\n"
      "found in a from b (+3 more)\n"
      "found in a from b (+)\n"
      "found in a from b (c) (+2))\n"
      "not found in 1 snapshot\n"
      "found in z from t\n"
      "  \"last\"");
  ASSERT_EQ(groups.size(), 6U);
  EXPECT_EQ(groups[0].snapshots, "1a2b3c4d");
  EXPECT_EQ(groups[0].time, "2024-05-01 10:00:00");
  EXPECT_EQ(groups[0].more, 3U);
  ASSERT_EQ(groups[0].hits.size(), 2U);
  EXPECT_EQ(groups[0].hits[0].note, "-rw-r--r-- me me 5 1 May 2024 10:00");
  EXPECT_EQ(groups[0].hits[0].path, "/dir/file.txt");
  EXPECT_EQ(groups[0].hits[1].note, "");
  EXPECT_EQ(groups[1].time, "");
  EXPECT_EQ(groups[1].more, 0U);
  EXPECT_EQ(groups[2].time, "b");
  EXPECT_EQ(groups[2].more, 0U);
  EXPECT_EQ(groups[3].more, 0U);
  EXPECT_EQ(groups[4].time, "b (c)");
  EXPECT_EQ(groups[4].more, 2U);
  ASSERT_EQ(groups[5].hits.size(), 1U);
  EXPECT_EQ(groups[5].hits[0].path, "/last");
}

TEST(SnapshotBrowse, DiffOutputGivesChangesAndSummaryLines) {
  for (const char* language : {"en", "it"}) {
    InLanguage in(language);
    const SnapshotDiff diff = read_diff_output(
        "+    \"C/Users/me/new.txt\"\r\n"
        "X    \"odd\"\n"
        "MM   \"two letters\"\n"
        "Files   :\t3 new,, 0 removed,\t1 changed\n"
        "Dirs    : 0 =, 0 +\n"
        "NodeType:\t2 changed\n"
        "Symlinks: 3 +\n"
        "Total: 5\n");
    ASSERT_EQ(diff.changed.size(), 2U);
    EXPECT_EQ(diff.changed[0].change, describe_change(ChangeKind::Added));
    EXPECT_EQ(diff.changed[0].path, "/C/Users/me/new.txt");
    EXPECT_EQ(diff.changed[1].change, "X");
    const std::string type = describe_change(ChangeKind::Type);
    const std::string added = describe_change(ChangeKind::Added);
    EXPECT_EQ(diff.summary, (std::vector<std::string>{"files: 3 new, 1 changed",
                                                      "2 " + type, "symlinks: 3 " + added}));
  }
  InLanguage italian("it");
  EXPECT_EQ(read_diff_output("NodeType:\t1 changed\n").summary, std::vector<std::string>{"1 tipo cambiato"});
}

TEST(SnapshotBrowse, FilterArgumentsPerSource) {
  std::vector<BackupSource> sources(2);
  sources[0].snapshot_paths = {"/a", "/b"};
  sources[1].snapshot_paths = {"/c"};
  EXPECT_EQ(filter_paths_exact_args(sources),
            (std::vector<std::string>{"--filter-paths-exact", "/a,/b", "--filter-paths-exact", "/c"}));
}

}  // namespace
}  // namespace quarrytide
