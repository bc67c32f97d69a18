/*
 * Checks how a repository's summary and the collection's status become a display row: its level
 * class, snapshot count, listing and prune-block flags, the running step's text and the schedule
 * text, plus when a copy or a restore hint is offered. A second test checks that
 * collection_page_rows gives each backup source the figures of its newest matching snapshot in the
 * primary inventory. Small helpers build summaries, inventories and snapshots around one fixed
 * time, and the fixture keeps English so the expected texts match.
 */
#include "ui/repository_rows.hpp"

#include <gtest/gtest.h>

#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

// One fixed time shared by every inventory and snapshot, so no expectation depends on the clock.
const Timestamp t0{1'772'330'413, 0};

RepoSummary summary_of(std::string name, RepoStatus status) {
  RepoSummary summary;
  summary.name = std::move(name);
  summary.status = std::move(status);
  return summary;
}

// Wraps the snapshots in a successful inventory listed at t0, shared as const.
SharedInventory listing_of(std::vector<Snapshot> snapshots) {
  return std::make_shared<const Inventory>(Inventory{t0, RepoInfo{std::move(snapshots), 4096, std::nullopt}, false});
}

// The summary counts files files and files*10 bytes; for example snapshot c, with 3 files, gives
// the size 30 that the sources test expects.
Snapshot snapshot(std::string id, Timestamp time, std::vector<std::string> paths, std::uint64_t files) {
  return Snapshot{SnapshotId{std::move(id)}, time, std::move(paths), "host", std::nullopt, Summary{files, files * 10, 0, 1.0}};
}

struct RepositoryRows : testing::Test {
  // Holds English for each test, so words like "unknown" and the schedule texts compare as
  // written.
  InLanguage english{"en"};
};

TEST_F(RepositoryRows, LevelAndListingFiguresFollowTheRepositoryStatus) {
  // The four inventory states cover a failed listing, an empty one, one with a single snapshot,
  // and one still being listed; "home" has no entry at all.
  CollectionStatus status;
  status.configured = true;
  status.inventory_states = {
      {"failed", SharedInventory(std::make_shared<const Inventory>(Inventory{t0, std::unexpected(std::string("x")), false}))},
      {"empty", listing_of({})},
      {"full", listing_of({snapshot("a", t0, {"/home"}, 1)})},
      {"busy", inventory_state::Listing{}}};
  // Only "empty" lacks a keep rule, so only its row is expected to carry a prune block.
  status.repos_without_keep = {"empty"};
  // busy's step has an empty text, so only full shows a doing text.
  status.repos_doing = {{"full", "copying"}, {"busy", ""}};
  struct Case {
    RepoSummary summary;
    bool primary;
    const char* level;
    const char* count;
    bool has_snapshots;
  };
  // Each case pairs a status variant with an inventory state; for example "failed" has a failed
  // listing, so its count reads "error" at warning level, while "home", with no inventory state,
  // reads "unknown" at failure.
  const Case cases[] = {
      {summary_of("home", {repo_status::Missing{true}}), true, "failure", "unknown", false},
      {summary_of("failed", {repo_status::Missing{false}}), false, "warning", "error", false},
      {summary_of("empty", {repo_status::Behind{t0}}), false, "success", "0", false},
      {summary_of("full", {repo_status::NotCreated{}}), false, "muted", "1", true},
      {summary_of("busy", {repo_status::Stale{}}), false, "warning", "unknown", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary.name);
    const RepositoryRow row = repository_summary(status, c.summary, c.primary, false);
    EXPECT_EQ(row.level_class, c.level);
    EXPECT_EQ(row.snapshot_count, c.count);
    EXPECT_EQ(row.has_snapshots, c.has_snapshots);
    // Listing is set only for the repository whose inventory state is still Listing.
    EXPECT_EQ(row.listing, c.summary.name == "busy");
    EXPECT_EQ(row.prune_blocked.has_value(), c.summary.name == "empty");
    // What a running step does with it, when it says anything.
    EXPECT_EQ(row.doing, c.summary.name == "full" ? std::optional<std::string>("copying") : std::nullopt);
    // No case has a schedule, and the text differs between the primary and a copy target.
    EXPECT_EQ(row.backup_schedule.text, c.primary ? "backup not scheduled" : "copy after the backup not scheduled");
  }
  // A target offers a copy by its own status, the primary by the collection's.
  EXPECT_TRUE(repository_summary(status, cases[2].summary, false, false).copy_offered);
  // The full target, asked with the last argument true, offers no copy, while the primary under
  // the same argument does.
  EXPECT_FALSE(repository_summary(status, cases[3].summary, false, true).copy_offered);
  EXPECT_TRUE(repository_summary(status, cases[0].summary, true, true).copy_offered);

  // Only the primary home row raises the restore hint; the full target does not, and an empty row
  // list never does.
  EXPECT_TRUE(restore_hint({repository_summary(status, cases[0].summary, true, false)}));
  EXPECT_FALSE(restore_hint({repository_summary(status, cases[3].summary, false, false)}));
  EXPECT_FALSE(restore_hint({}));
}

TEST_F(RepositoryRows, SourcesTakeTheFiguresOfTheirLatestSnapshot) {
  CollectionStatus status;
  // The snapshot paths are listed in another order than the sources, and snapshots a to c list
  // /home and /etc in either order, while the newer d lists /home alone.
  BackupSource two_paths{.sources = {"/home", "/etc"}, .snapshot_paths = {"/etc", "/home"}};
  BackupSource unmatched{.sources = {"/srv"}, .snapshot_paths = {"/srv"}};
  BackupSource stream{.sources = {"-"}, .snapshot_paths = {"stdin"}};
  status.sources = {two_paths, unmatched, stream};
  // Two snapshots of the first source share the newest time: the later in the listing wins.
  status.primary_inventory = listing_of({snapshot("a", t0, {"/home", "/etc"}, 1),
                                         snapshot("b", Timestamp{t0.seconds + 60, 0}, {"/etc", "/home"}, 2),
                                         snapshot("c", Timestamp{t0.seconds + 60, 0}, {"/home", "/etc"}, 3),
                                         snapshot("d", Timestamp{t0.seconds + 90, 0}, {"/home"}, 4)});
  const auto rows = collection_page_rows(status);
  ASSERT_EQ(rows.size(), 3u);
  // Ids pair the source index with its path index, so a source of two paths gets 0/0 and 0/1.
  EXPECT_EQ(rows[0].ids, (std::vector<std::string>{"0/0", "0/1"}));
  // The figures come from c, which ties with b at t0+60 but comes later: 3 files and 3*10 = 30
  // bytes.
  EXPECT_EQ(rows[0].files, "3");
  EXPECT_EQ(rows[0].size, 30u);
  EXPECT_TRUE(rows[0].local);
  EXPECT_EQ(rows[1].ids, (std::vector<std::string>{"1/0"}));
  // No snapshot lists /srv, so its files stay unknown and it has no size.
  EXPECT_EQ(rows[1].files, "unknown");
  EXPECT_EQ(rows[1].size, std::nullopt);
  // The stdin source is expected not to be local.
  EXPECT_FALSE(rows[2].local);
}

}  // namespace
}  // namespace quarrytide
