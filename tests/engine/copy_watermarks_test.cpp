/*
 * Checks how a copy to a target is planned from snapshot listings. For each path set,
 * plan_copy_sources finds the newest time the target holds. It matches target copies to primary
 * snapshots by copy_key and extends that time through copies the ledger records as dropped.
 * lacking_snapshots then keeps the primary snapshots that are newer than their path set's
 * watermark, or whose path set has none. match_listed_snapshots writes the target's lag and latest
 * time to the ledger. The fixture supplies collection home with target a, a store and a fake
 * clock, and drop records dropped copies before planning.
 */
#include "engine/copy_watermarks.hpp"

#include <gtest/gtest.h>

#include "engine/engine_fixture.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {
namespace {

// Uses the single path set /data by default; an original, when given, marks the snapshot as a copy
// of that id.
Snapshot snap(std::string id, std::int64_t seconds, std::vector<std::string> paths = {"/data"},
              std::optional<std::string> original = std::nullopt, std::int32_t nanoseconds = 0) {
  Snapshot snapshot{.id = {std::move(id)}, .time = {seconds, nanoseconds}, .paths = std::move(paths)};
  if (original) snapshot.original = SnapshotId{*original};
  return snapshot;
}

std::vector<std::string> ids(const std::vector<const Snapshot*>& snapshots) {
  std::vector<std::string> out;
  for (const Snapshot* snapshot : snapshots) out.push_back(snapshot->id.text);
  return out;
}

struct CopyWatermarksTest : EngineFixture {
  // Records in the ledger that target a of home dropped each key. An ASSERT failure here leaves
  // only this helper, not the test.
  void drop(std::vector<std::string> keys) {
    SnapshotsDropped change{.collection = "home", .target = "a"};
    for (auto& key : keys) change.snapshots.emplace_back(std::move(key), Timestamp{1, 0});
    const LedgerChange changes[] = {change};
    ASSERT_TRUE(apply_ledger_change(*configuration.services->store, changes));
  }
  RunContext context() { return new_run_context(std::make_shared<RunScope>(RunScope{home(), request::Copy{}}), nullptr); }
  Ledger ledger() { return load_ledger(*configuration.services->store); }

  // One path set, /data, with snapshots at seconds 1, 2 and 3.
  std::vector<Snapshot> primary{snap("aa01", 1), snap("bb02", 2), snap("cc03", 3)};
};

TEST(CopyKeys, PathKeyIgnoresOrderAndRepeatsAndCopyKeyPrefersTheOriginal) {
  // Paths are sorted and repeats removed, so {/b, /a, /b} gives "/a,/b".
  EXPECT_EQ(snapshot_path_key(snap("aa01", 1, {"/b", "/a", "/b"})), "/a,/b");
  EXPECT_EQ(copy_key(snap("aa01", 1)), "aa01");
  EXPECT_EQ(copy_key(snap("ff01", 1, {"/data"}, "aa01")), "aa01");
}

TEST_F(CopyWatermarksTest, ANewerCopyHoldsTheOlderSnapshotsOfItsPathSet) {
  const std::vector<Snapshot> target{snap("f1", 1, {"/data"}, "aa01"), snap("f3", 3, {"/data"}, "cc03")};
  const auto watermarks = plan_copy_sources(configuration, "home", "a", primary, target);
  // Copies of aa01 and cc03 put the watermark at 3, so bb02 at 2 counts as held even though no
  // copy of it exists.
  EXPECT_EQ(watermarks, (CopyWatermarks{{"/data", Timestamp{3, 0}}}));
  EXPECT_TRUE(lacking_snapshots(primary, watermarks).empty());
}

TEST_F(CopyWatermarksTest, DroppedCopiesMoveTheWatermarkOnlyWhileUnbroken) {
  const std::vector<Snapshot> target{snap("f1", 1, {"/data"}, "aa01")};
  drop({"bb02"});
  auto watermarks = plan_copy_sources(configuration, "home", "a", primary, target);
  // aa01 is copied and bb02, the next primary snapshot, was dropped, so the watermark moves from 1
  // to 2 and cc03 still lacks.
  EXPECT_EQ(watermarks.at("/data"), (Timestamp{2, 0}));
  EXPECT_EQ(ids(lacking_snapshots(primary, watermarks)), (std::vector<std::string>{"cc03"}));

  drop({"cc03"});  // now B and C were both dropped
  EXPECT_EQ(plan_copy_sources(configuration, "home", "a", primary, target).at("/data"), (Timestamp{3, 0}));
}

TEST_F(CopyWatermarksTest, AGapInTheDroppedCopiesStopsTheWatermark) {
  // bb02 was neither copied nor dropped, so the chain from aa01 stops at 1, and the dropped cc03
  // beyond the gap does not count.
  drop({"cc03"});
  const std::vector<Snapshot> target{snap("f1", 1, {"/data"}, "aa01")};
  const auto watermarks = plan_copy_sources(configuration, "home", "a", primary, target);
  EXPECT_EQ(watermarks.at("/data"), (Timestamp{1, 0}));
  EXPECT_EQ(ids(lacking_snapshots(primary, watermarks)), (std::vector<std::string>{"bb02", "cc03"}));
}

TEST_F(CopyWatermarksTest, EdgesOfTheWatermark) {
  // Equal time is held, one nanosecond later lacks; a path set only the primary has lacks entirely.
  const CopyWatermarks watermarks{{"/data", Timestamp{2, 0}}};
  const std::vector<Snapshot> listing{snap("e1", 2), snap("e2", 2, {"/data"}, std::nullopt, 1),
                                      snap("e3", 1, {"/other"})};
  EXPECT_EQ(ids(lacking_snapshots(listing, watermarks)), (std::vector<std::string>{"e2", "e3"}));
  // Two target snapshots of one path set with equal times give one watermark.
  const std::vector<Snapshot> target{snap("t1", 5), snap("t2", 5), snap("t3", 4)};
  // Target snapshots without an original are keyed by their own id. t3 at 4 is older than t1 and
  // t2, which both give 5.
  EXPECT_EQ(plan_copy_sources(configuration, "home", "a", primary, target).at("/data"), (Timestamp{5, 0}));
  // An empty target has no watermarks: everything lacks.
  EXPECT_EQ(lacking_snapshots(primary, plan_copy_sources(configuration, "home", "a", primary, {})).size(), 3u);
}

TEST_F(CopyWatermarksTest, ListedLagIsBehindSinceTheOldestLackingSnapshotAndSetsLatest) {
  const std::vector<Snapshot> target{snap("f1", 1, {"/data"}, "aa01")};
  match_listed_snapshots(configuration, context(), "a", primary, plan_copy_sources(configuration, "home", "a", primary, target));
  const Ledger after = ledger();
  const Lag& lag = after.lag.at({"home", "a"});
  EXPECT_TRUE(lag.listed);
  // A watermark of 1 leaves bb02 and cc03 lacking. The older of the two, at 2, becomes
  // behind_since, and latest for a becomes the watermark's time, 1.
  EXPECT_EQ(lag.behind_since, (Timestamp{2, 0}));
  EXPECT_EQ(lag.checked_at, clock->clock_now());
  EXPECT_EQ(after.latest.at("a"), (Timestamp{1, 0}));
}

TEST_F(CopyWatermarksTest, UnlistedLagKeepsAnEarlierBehindTimeAndWritesNoLatest) {
  // With no watermarks nothing is compared, so the lag is recorded as not listed.
  match_listed_snapshots(configuration, context(), "a", primary, std::nullopt);
  EXPECT_EQ(ledger().lag.at({"home", "a"}).behind_since, (Timestamp{3, 0}));  // the newest primary snapshot
  EXPECT_FALSE(ledger().lag.at({"home", "a"}).listed);

  // In sync once listed, then unlisted again: behind since the newest primary snapshot.
  match_listed_snapshots(configuration, context(), "a", primary, CopyWatermarks{{"/data", Timestamp{3, 0}}});
  // A watermark of 3 covers every primary snapshot, so behind_since is cleared.
  EXPECT_EQ(ledger().lag.at({"home", "a"}).behind_since, std::nullopt);
  const std::vector<Snapshot> older{snap("aa01", 1)};
  match_listed_snapshots(configuration, context(), "a", older, CopyWatermarks{});  // target holds nothing
  // The only snapshot, aa01, lacks against empty watermarks, so the target is behind since 1.
  EXPECT_EQ(ledger().lag.at({"home", "a"}).behind_since, (Timestamp{1, 0}));
  EXPECT_EQ(ledger().latest.at("a"), (Timestamp{3, 0}));  // empty watermarks leave latest alone
  match_listed_snapshots(configuration, context(), "a", primary, std::nullopt);
  EXPECT_EQ(ledger().lag.at({"home", "a"}).behind_since, (Timestamp{1, 0}));  // the stored time stays
  // Target b has no primary snapshots, so nothing lacks and it gets no behind time.
  match_listed_snapshots(configuration, context(), "b", {}, std::nullopt);
  EXPECT_EQ(ledger().lag.at({"home", "b"}).behind_since, std::nullopt);
}

}  // namespace
}  // namespace quarrytide
