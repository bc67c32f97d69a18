// The readers of rustic's find, ls and diff output and the folder a snapshot opens at.
#include "engine/snapshot_browse.hpp"

#include <gtest/gtest.h>

#include "engine/run_words.hpp"
#include "support/catalog_language.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

// With an empty request the folder comes from the snapshot's single path: a drive letter becomes a
// leading folder, a UNC share drops its backslashes and a POSIX path stays. Several paths, a
// relative path or a drive-relative path like C:data give an empty folder. A non-empty request is
// returned unchanged.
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
      {R"(M "b\xffc\xZZ\x4")", "b\xff" "cxZZx4"},
      {R"(lrwxrwxrwx me me 0 ? "a\"b" -> c"d)", "a\"b"},
      {R"(M "q\"uote\\n")", "q\"uote\\n"},
      {R"(M "only one)", std::nullopt},
      {"no quotes", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto quoted = split_quoted_paths(c.line);
    // Presence is compared first, so a nullopt case never dereferences c.path.
    ASSERT_EQ(quoted.has_value(), c.path.has_value()) << c.line;
    if (quoted) {
      EXPECT_EQ(quoted->path, *c.path) << c.line;
    }
  }
}

// Hit lines before the first head are dropped. A head gives the snapshot text, an optional time
// after from, and a (+N) count, with CRLF accepted. The text before a quoted path becomes the
// hit's note, and the path gains a leading slash. (+3 more) and (+) count as zero and are cut from
// the time, only a last (+2) is taken as a count so the time keeps "(c)", and a not found line
// starts no group: six groups in all.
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
  // The last hit is read even without a closing newline.
  EXPECT_EQ(groups[5].hits[0].path, "/last");
}

// rustic writes a node's time in UTC: the zone of the machine does not move it.
TEST(SnapshotBrowse, LongListingGivesKindSizeAndUtcMinute) {
  ScopedEnvironment zone;
  zone.set("TZ", "Europe/Rome");
  // The entry type letter decides the kind: d gives Dir, - gives Other, l gives Symlink and p
  // gives Special. An escaped quote in a path is unescaped. The lines with too few fields and the
  // total are dropped, leaving five entries.
  const auto entries = read_long_listing(
      "drwxr-xr-x       me       me         0  2 Nov 2026 10:15 \"home\" \n"
      "-rw-r--r--       me       me      4096  2 Nov 2026 10:15 \"home/a \\\"b\\\".txt\" \n"
      "lrwxrwxrwx       me       me        12 31 Jul 2026 23:59 \"home/link\" -> a \"b\".txt\n"
      "prw-r--r--        ?        ?         0                ? \"home/fifo\" \n"
      "-rw-r--r-- 1000 1000 7 1 Foo 2026 10:15 \"home/odd time\" \n"
      "-rw-r--r-- me \"home/short\"\n"
      "total: 1 dirs, 2 files, 4103 bytes\n");
  ASSERT_EQ(entries.size(), 5U);
  EXPECT_EQ(entries[0].kind, ListedKind::Dir);
  EXPECT_EQ(entries[0].path, "home");
  ASSERT_TRUE(entries[0].mtime);
  EXPECT_EQ(entries[0].mtime->seconds, 1793614500);  // 2026-11-02 10:15 UTC
  EXPECT_EQ(entries[1].kind, ListedKind::Other);
  EXPECT_EQ(entries[1].path, "home/a \"b\".txt");
  EXPECT_EQ(entries[1].size, 4096U);
  EXPECT_EQ(entries[1].mtime, entries[0].mtime);
  EXPECT_EQ(entries[2].kind, ListedKind::Symlink);
  EXPECT_EQ(entries[2].path, "home/link");
  // The symlink's size is zero whatever the listing shows, and its path stops before the arrow.
  EXPECT_EQ(entries[2].size, 0U);
  ASSERT_TRUE(entries[2].mtime);
  EXPECT_EQ(entries[2].mtime->seconds, 1785542340);  // 2026-07-31 23:59 UTC, in summer time too
  EXPECT_EQ(entries[3].kind, ListedKind::Special);  // a fifo
  EXPECT_FALSE(entries[3].mtime);
  EXPECT_EQ(entries[4].size, 7U);
  // An unknown month or a ? in place of the time leaves mtime empty but keeps the size.
  EXPECT_FALSE(entries[4].mtime);
}

TEST(SnapshotBrowse, DiffOutputGivesChangesAndSummaryLines) {
  for (const char* language : {"en", "it"}) {
    InLanguage in(language);
    // A + line maps to the translated Added word and an unknown single letter stays as it is,
    // while a two-letter line is dropped. Summary lines lose their zero counts and are dropped
    // when everything is zero, and the NodeType line has no label. The Total line is not kept, and
    // doubled commas and tabs are tolerated.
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
    const std::string changed = describe_change(ChangeKind::Changed);
    const std::string files = language == std::string_view("en") ? "files" : "file";
    const std::string links = language == std::string_view("en") ? "links" : "collegamenti";
    EXPECT_EQ(diff.summary, (std::vector<std::string>{files + ": 3 " + added + ", 1 " + changed, "2 " + type,
                                                      links + ": 3 " + added}));
  }
  InLanguage italian("it");
  EXPECT_EQ(read_diff_output("NodeType:\t1 changed\n").summary, std::vector<std::string>{"1 tipo cambiato"});
  // =, - and U are also recognised counts, each translated, and an all-zero line is not the only
  // kind kept.
  EXPECT_EQ(read_diff_output("Dirs    : 2 =, 1 -, 4 U\n").summary,
            std::vector<std::string>{"cartelle: 2 identico, 1 rimosso, 4 metadati modificati"});
}

TEST(SnapshotBrowse, AGlobEscapedTextMatchesItselfOnly) {
  // Each of * ? [ ] { } and backslash is wrapped in brackets so it matches only itself, while
  // comma, ! and - are left as they are.
  EXPECT_EQ(glob_escaped("a*b?c[d]e{f,g}h\\i!-"), "a[*]b[?]c[[]d[]]e[{]f,g[}]h[\\]i!-");
  EXPECT_EQ(glob_escaped("plain name.txt"), "plain name.txt");
}

TEST(SnapshotBrowse, FilterArgumentsPerSource) {
  std::vector<BackupSource> sources(2);
  sources[0].snapshot_paths = {"/a", "/b"};
  sources[1].snapshot_paths = {"/c"};
  // Each source gets its own argument, with its paths comma-joined in their given order.
  EXPECT_EQ(filter_paths_exact_args(sources),
            (std::vector<std::string>{"--filter-paths-exact=/a,/b", "--filter-paths-exact=/c"}));
}

}  // namespace
}  // namespace quarrytide
