/*
 * Tests for grouping snapshot listings by their set of paths. They cover picking the newest
 * snapshot for each comma-joined path key, with an optional time limit, and finding path sets
 * whose newest backup shrank sharply. They also cover totalling the summaries of the newest
 * snapshots and matching backup sources to snapshots by host and recorded paths. The `snap` helper
 * builds every snapshot used here, with host "pc" unless told otherwise.
 */
#include "engine/path_sets.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

// A summary is attached only when `bytes` is given, with 1 file and 0.5 seconds each, so every
// summarised newest snapshot adds 1 to the file total and 0.5 to the duration total.
Snapshot snap(std::string id, std::int64_t time, std::vector<std::string> paths,
              std::optional<std::uint64_t> bytes = std::nullopt, std::string host = "pc") {
  Snapshot snapshot{.id = {std::move(id)}, .time = {time, 0}, .paths = std::move(paths), .hostname = std::move(host)};
  if (bytes) snapshot.summary = Summary{.total_files_processed = 1, .total_bytes_processed = *bytes,
                                        .data_added_packed = 2, .backup_duration = 0.5};
  return snapshot;
}

TEST(PathSets, NewestByPathsIgnoresOrderAndHonoursTheLimit) {
  // aa01 records "/b","/a" yet counts for the key "/a,/b", so path order does not matter; aa02 and
  // aa03 share time 5 to test the tie.
  const std::vector<Snapshot> listing{snap("aa01", 1, {"/b", "/a"}), snap("aa02", 5, {"/a", "/b"}),
                                      snap("aa03", 5, {"/a", "/b"}), snap("aa04", 3, {"/c"})};
  const std::vector<std::string> keys{"/a,/b", "/c", "/d"};
  // One entry comes back per key, in key order, and is empty where no snapshot has that path set,
  // as for "/d".
  auto newest = newest_snapshots_by_paths(listing, keys, std::nullopt);
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest[0]->id.text, "aa03");  // equal times: the later in the listing
  EXPECT_EQ(newest[1]->id.text, "aa04");
  EXPECT_FALSE(newest[2]);
  // With the limit at time 2 only aa01 (time 1) remains for "/a,/b", and "/c" has nothing because
  // aa04 is at time 3.
  auto limited = newest_snapshots_by_paths(listing, keys, Timestamp{2, 0});
  EXPECT_EQ(limited[0]->id.text, "aa01");
  EXPECT_FALSE(limited[1]);
}

TEST(PathSets, ShrunkPathSetsHoldTheOlderFullSnapshots) {
  const std::uint64_t gb = 1'000'000'000;
  // For /h the newest holds 50 MB after 10 GB and 9 GB, far under a hundredth of either; for /e
  // the newest is 100 MB after 10 GB, exactly a hundredth.
  const std::vector<Snapshot> listing{snap("aa01", 1, {"/h"}, 10 * gb), snap("aa02", 2, {"/h"}, 9 * gb),
                                      snap("aa03", 3, {"/h"}, 50'000'000), snap("aa04", 1, {"/e"}, 10 * gb),
                                      snap("aa05", 2, {"/e"}, 100'000'000)};
  // Each hold names the path key, its newest snapshot and the older snapshots with full sizes that
  // it keeps back.
  auto holds = shrunk_path_sets(listing);
  ASSERT_EQ(holds.size(), 1u);  // /e's newest is exactly a hundredth: not held
  EXPECT_EQ(holds[0].key, "/h");
  EXPECT_EQ(holds[0].newest.id.text, "aa03");
  ASSERT_EQ(holds[0].held.size(), 2u);
  EXPECT_EQ(holds[0].held[1].id.text, "aa02");
}

TEST(PathSets, SummaryTotalsAreAbsentWithoutSummaries) {
  // The newest /a snapshot, aa02 at time 2, has no summary, so no totals come back even though the
  // older aa01 has one.
  EXPECT_FALSE(newest_summary_totals(std::vector<Snapshot>{snap("aa01", 1, {"/a"}, 5), snap("aa02", 2, {"/a"})}));
  auto totals = newest_summary_totals(
      std::vector<Snapshot>{snap("aa01", 1, {"/a"}, 5), snap("aa02", 1, {"/a"}, 7), snap("aa03", 1, {"/b"}, 9)});
  ASSERT_TRUE(totals);
  // aa01's 5 plus aa03's 9 gives 14; two summaries give 2 files and 2 × 0.5 = 1.0 seconds.
  EXPECT_EQ(totals->bytes, 14u);  // equal times: the first stays
  EXPECT_EQ(totals->files, 2u);
  EXPECT_DOUBLE_EQ(totals->duration, 1.0);
}

// Matching uses `snapshot_paths` and `host`, not `sources`, which is why aa03 with "/hook" matches
// nothing.
TEST(PathSets, SourcesMatchByHostAndRecordedPaths) {
  std::vector<BackupSource> sources(3);
  sources[0].sources = {"/a"};
  sources[0].snapshot_paths = {"/a"};
  sources[0].host = "pc";
  sources[1].sources = {"/hook"};
  sources[1].snapshot_paths = {"/tmp/x", "/tmp/y"};
  sources[1].host = "pc";
  sources[2].sources = {"/c"};
  sources[2].snapshot_paths = {"/c"};
  sources[2].host = "other";
  // aa02 lists the paths of sources[1] in the other order and still matches; aa04's host "pc" does
  // not match sources[2]'s "other".
  const std::vector<Snapshot> listing{snap("aa01", 1, {"/a"}), snap("aa02", 1, {"/tmp/y", "/tmp/x"}),
                                      snap("aa03", 1, {"/hook"}), snap("aa04", 1, {"/c"})};
  auto found = sources_with_host_snapshots(sources, listing);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1], &sources[1]);
  // The text names "/hook", a source of sources[1], and yields that source's recorded paths;
  // "/zzz" matches no found source and adds nothing.
  const std::vector<std::string> texts{"/zzz,/hook"};
  EXPECT_EQ(held_back_paths(found, texts), (std::vector<std::string>{"/tmp/x", "/tmp/y"}));
}

}  // namespace
}  // namespace quarrytide
