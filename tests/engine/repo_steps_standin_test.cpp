// Backup, copy, forget, prune, check and re-create runs through the rustic stand-in.
#include <algorithm>

#include <gtest/gtest.h>

#include "engine/backup_step.hpp"
#include "engine/forget_step.hpp"
#include "engine/snapshot_listing.hpp"
#include "engine/maintenance_step.hpp"
#include "engine/recreate_step.hpp"
#include "engine/repo_steps_fixture.hpp"
#include "state/inventory.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {
namespace {

namespace r = run_result;
using Args = std::vector<std::string>;

// Adds nothing to the fixture; it only gives these TEST_F cases their own suite name.
struct RepoSteps : RepoStepsFixture {};

// The first run starts with neither repository on disk, so it must create the primary, back up,
// create the target and copy into it, and then forget in both.
TEST_F(RepoSteps, AFirstBackupCreatesBothRepositoriesThenCopiesAndForgetsInEach) {
  load();
  const RunReport first = run(request::Backup{});
  ASSERT_EQ(first.status, RunStatus::Succeeded) << testing::PrintToString(texts(first));

  const auto backups = subcommands("backup");
  ASSERT_EQ(backups.size(), 1u);
  // The primary is made first, then the target from it, all in one hold; the backup finds both.
  EXPECT_EQ(subcommands("init").size(), 1u);
  // A run from the command line goes straight to the real backup, with no dry run before it.
  EXPECT_EQ(backups[0], (Args{"backup", "--log-level", "info", "--json"}));
  const auto copies = subcommands("copy");
  ASSERT_EQ(copies.size(), 2u);
  // This first copy carries `--init` and selects no snapshot, and no second `init` call appears,
  // so the target is made through this copy.
  EXPECT_EQ(copies[0], (Args{"copy", "--log-level", "info", "--filter-last", "0", "--target=home-usb", "--init"}));
  const auto* backed_up = find<r::BackedUp>(first);
  ASSERT_NE(backed_up, nullptr);
  EXPECT_TRUE(backed_up->new_repository);
  ASSERT_EQ(backed_up->snapshots.size(), 1u);
  ASSERT_EQ(copies[1].size(), 5u);  // copy, the level that keeps the stop line, the id, the target
  // The reported id is a prefix of the id passed to copy, so the report may hold a shortened form.
  EXPECT_TRUE(copies[1][3].starts_with(backed_up->snapshots[0]));
  EXPECT_EQ(copies[1][4], "--target=home-usb");
  // `calls` keeps the whole logged argument list; the check below skips its first two entries and
  // looks only at what follows.
  const auto forgets = calls("forget");
  ASSERT_EQ(forgets.size(), 2u);
  for (const auto& forget : forgets) {
    // The snapshot filter is a global option: before the subcommand.
    EXPECT_EQ(Args(forget.begin() + 2, forget.end()),
              (Args{"--filter-paths-exact=" + (root / "src").string(), "forget", "--log-level", "info", "--json"}));
  }
  const auto all = texts(first);
  EXPECT_NE(std::ranges::find(all, "copied 1 snapshot"), all.end()) << testing::PrintToString(all);
  // One Forgot result for each of the two repositories.
  EXPECT_EQ(std::ranges::count_if(first.results, [](const RunResult& r) { return std::holds_alternative<r::Forgot>(r); }),
            2);

  // After a full success no copy stays pending and the target's lag entry has no `behind_since`,
  // so it is not counted as behind.
  const Ledger ledger = load_ledger(*configuration->services->store);
  EXPECT_TRUE(ledger.pending.empty());
  ASSERT_TRUE(ledger.lag.contains({"home", "home-usb"}));
  EXPECT_FALSE(ledger.lag.at({"home", "home-usb"}).behind_since);

  // A second backup finds both repositories and copies only the new snapshot.
  clock->advance(std::chrono::hours(1));
  // The clock moved on one hour, so this backup's snapshot gets a later time than the first.
  const RunReport second = run(request::Backup{});
  ASSERT_EQ(second.status, RunStatus::Succeeded) << testing::PrintToString(texts(second));
  EXPECT_EQ(subcommands("backup")[1], (Args{"backup", "--log-level", "info", "--json"}));
  const auto* again = find<r::BackedUp>(second);
  ASSERT_NE(again, nullptr);
  const auto later = subcommands("copy");
  // The second run adds just one copy and it has five arguments with no `--init`, so the target
  // that exists is not made again.
  ASSERT_EQ(later.size(), 3u);
  ASSERT_EQ(later[2].size(), 5u);
  EXPECT_TRUE(later[2][3].starts_with(again->snapshots[0]));
}

// The target is known from the first run; deleting its folder afterwards must not make the next
// run create it.
TEST_F(RepoSteps, AKnownTargetWhoseFolderIsGoneIsUnavailableAndNeverCreated) {
  load();
  ASSERT_EQ(run(request::Backup{}).status, RunStatus::Succeeded);
  std::filesystem::remove_all(root / "repo-usb");
  const RunReport report = run(request::Backup{});
  const auto all = texts(report);
  EXPECT_TRUE(std::ranges::any_of(all, [](const std::string& t) { return t.find("is unavailable or deleted") != std::string::npos; }))
      << testing::PrintToString(all);
  EXPECT_NE(find<r::Unmet>(report), nullptr) << testing::PrintToString(all);
  // Only the first run's creating copy may carry `--init`; every later copy must carry none.
  for (const auto& copy : subcommands("copy")) EXPECT_EQ(std::ranges::count(copy, "--init"), copy == subcommands("copy")[0] ? 1 : 0);
  EXPECT_FALSE(std::filesystem::exists(root / "repo-usb"));
}

TEST_F(RepoSteps, ANewTargetUnderAnUnmountedMountPointIsNeverCreated) {
  const auto mount = root / "mnt" / "usb";
  std::filesystem::create_directories(mount);
  // The first entry declares the mount point as not mounted automatically, and the second lists
  // only "/" as mounted, so the folder under the mount point is on a disk that is away.
  platform.mounts = {"LABEL=usb " + mount.string() + " ext4 noauto 0 2\n", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"};
  usb_at((mount / "repo").string());
  load();
  const RunReport report = run(request::Backup{});
  const auto all = texts(report);
  EXPECT_TRUE(std::ranges::any_of(all, [](const std::string& t) { return t.find("is unavailable or deleted") != std::string::npos; }))
      << testing::PrintToString(all);
  EXPECT_NE(find<r::Unmet>(report), nullptr);
  // Not even the creating copy runs, so nothing is written under the mount point.
  EXPECT_TRUE(subcommands("copy").empty());
  EXPECT_FALSE(std::filesystem::exists(mount / "repo"));
}

TEST_F(RepoSteps, UnreadFilesGiveABackupWithSkippedItems) {
  write_text_file(root / "src/locked.txt", "x");
  write_text_file(root / "src/open.txt", "y");
  const std::string locked = (root / "src/locked.txt").string(), open = (root / "src/open.txt").string();
  // The variable lists, separated by colons, the paths the backup reports as unreadable; both are
  // reported with "Permission denied".
  environment.set("RUSTIC_STANDIN_UNREAD", locked + ":" + open);
  load();
  const RunReport report = run(request::Backup{});
  EXPECT_NE(find<r::BackedUp>(report), nullptr) << testing::PrintToString(texts(report));
  const auto* skipped = find<r::Skipped>(report);
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ(skipped->count, 2u);
  // The backup still succeeds, and `Skipped` counts both items and keeps them in the order given.
  EXPECT_EQ(skipped->items, (std::vector<UnreadItem>{{locked, "Permission denied"}, {open, "Permission denied"}}));
}

TEST_F(RepoSteps, UnreadFilesShowWhateverLogLevelTheProfileOrTheEnvironmentSets) {
  // rustic's own style: warning lines, exit 0, and nothing below the level in force.
  environment.set("RUSTIC_STANDIN_UNREAD_STYLE", "warn");
  write_text_file(root / "src/locked.txt", "x");
  const std::string locked = (root / "src/locked.txt").string();
  environment.set("RUSTIC_STANDIN_UNREAD", locked);
  // The profile silences everything below error, and dry runs completely, yet the skipped file
  // must still be seen.
  home_at((root / "repo-home").string(), "[global]\nlog-level = \"error\"\nlog-level-dryrun = \"off\"\n");
  load();
  // The first pass uses only the profile's levels; the second also sets RUSTIC_LOG_LEVEL to "off",
  // and the skipped item must come through both times.
  for (const bool environment_too : {false, true}) {
    if (environment_too) environment.set("RUSTIC_LOG_LEVEL", "off");
    const RunReport report = run(request::Backup{});
    EXPECT_NE(find<r::BackedUp>(report), nullptr) << testing::PrintToString(texts(report));
    const auto* skipped = find<r::Skipped>(report);
    ASSERT_NE(skipped, nullptr) << testing::PrintToString(texts(report));
    EXPECT_EQ(skipped->items, (std::vector<UnreadItem>{{locked, "Permission denied"}}));
    // Advancing the clock gives the second pass's snapshot a later time.
    clock->advance(std::chrono::hours(1));
  }
}

TEST_F(RepoSteps, AParentTreeThatCannotBeLoadedIsNamedByItsId) {
  load();
  // Setup runs rustic directly, outside `run_steps`, so the run below sees a repository that
  // already has a snapshot to use as parent.
  ASSERT_TRUE(rustic("home", {"init"}));
  ASSERT_TRUE(rustic("home", {"backup"}));
  const auto snapshots = root / "repo-home/snapshots";
  // Only one snapshot exists, so the first entry in the folder is it.
  const auto first = std::filesystem::directory_iterator(snapshots)->path();
  const std::string tree = nlohmann::json::parse(read_text_file(first))["tree"];
  // Deleting that snapshot's tree file leaves the next backup with a parent it cannot load.
  std::filesystem::remove(root / "repo-home/trees" / tree);
  const RunReport report = run(request::Backup{});
  const auto* parent = find<r::ParentUnreadable>(report);
  ASSERT_NE(parent, nullptr) << testing::PrintToString(texts(report));
  // The result names the profile, the first 8 characters of the tree id and the system's error
  // text.
  EXPECT_EQ(*parent, (r::ParentUnreadable{"home", tree.substr(0, 8), "No such file or directory"}));
}

TEST_F(RepoSteps, ASnapshotTheUserPinnedStaysWhenAnotherIsHeldBack) {
  platform.name = "testhost";
  load();
  ASSERT_TRUE(rustic("home", {"init"}));
  for (const char* content : {"one", "two", "three"}) {
    write_text_file(root / "src/file.txt", content);
    ASSERT_TRUE(rustic("home", {"backup"}));
  }
  std::vector<Snapshot> listed = *list_repo_snapshots(*configuration, context(), home().primary());
  ASSERT_EQ(listed.size(), 3u);
  // Sorting by time makes listed[0] the oldest, which is pinned, and listed[1] the middle one,
  // which the run holds back.
  std::ranges::sort(listed, {}, &Snapshot::time);
  const std::string pinned = listed[0].id.text, held = listed[1].id.text;
  // The profile now keeps only the newest snapshot, plus the pinned one through `keep-ids`, given
  // by its 8-character prefix.
  write_text_file(user / "home.toml", "[repository]\nrepository = \"" + (root / "repo-home").string() +
                                          "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                                          (root / "src").string() + "\"]\n\n[forget]\nkeep-last = 1\nkeep-ids = [\"" +
                                          pinned.substr(0, 8) + "\"]\n");
  load();

  const RunContext run = context();
  // The held snapshot is passed in the list of snapshots the run holds back.
  run_forget_step(*configuration, run, home().primary(), {listed[1]});
  const auto forgets = subcommands("forget");
  ASSERT_EQ(forgets.size(), 1u);
  // The held snapshot goes as its full id and the pinned one as the prefix from the profile, each
  // behind its own `--keep-id`.
  EXPECT_EQ(forgets[0], (Args{"forget", "--log-level", "info", "--json", "--keep-id", held, "--keep-id", pinned.substr(0, 8)}));
  // keep-last 1 keeps the newest and the two keep-ids keep the others, so all three remain.
  for (const auto& snapshot : listed) {
    EXPECT_TRUE(std::filesystem::exists(root / "repo-home/snapshots" / snapshot.id.text)) << snapshot.id.text;
  }
  const auto results = step_results(run, std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  const auto* forgot = std::get_if<r::Forgot>(&results[0]);
  ASSERT_NE(forgot, nullptr) << describe_run_result(results[0]);
  // Nothing was removed, and only the run's own hold is counted, not the user's pin.
  EXPECT_EQ(forgot->snapshots, 0u);
  EXPECT_EQ(forgot->held, 1u) << "the pinned snapshot is the user's, not held by the run";
}

TEST_F(RepoSteps, AScheduledBackupOfAnEmptiedSourceIsHeldBack) {
  platform.name = "testhost";
  load();
  ASSERT_TRUE(rustic("home", {"init"}));
  ASSERT_TRUE(rustic("home", {"backup"}));
  // Setup made one backup; deleting the only file empties the source before the scheduled run.
  std::filesystem::remove(root / "src/file.txt");
  // Only a scheduled trigger is tested here; the run must hold the backup back instead of storing
  // an empty snapshot.
  const RunReport report = run(request::Backup{}, Trigger::Schedule);
  const auto* held = find<r::HeldBack>(report);
  ASSERT_NE(held, nullptr) << testing::PrintToString(texts(report));
  EXPECT_EQ(held->paths, (Args{(root / "src").string()}));
  EXPECT_EQ(subcommands("backup").size(), 2u);  // the setup's and the guard's dry run
  // The dry run that decides the hold uses `--dry-run` with its own log level option.
  EXPECT_EQ(subcommands("backup")[1], (Args{"backup", "--dry-run", "--log-level-dryrun", "info", "--json"}));
}

TEST_F(RepoSteps, ANewSnapshotMissingFromTheListingIsBlamedOnAFilterOnlyWhenThereIsOne) {
  environment.set("RUSTIC_STANDIN_REMOTE_ROOT", (root / "remote").string());
  struct Case {
    const char* label;
    std::string location;
    std::string extra;
    const char* late;
    const char* want;
  };
  // Case one hides the new snapshot with a host filter in a local repository; case two uses a
  // remote location whose listing lags by the given count.
  const Case cases[] = {
      {"a filter", (root / "repo-home").string(), "[snapshot-filter]\nfilter-hosts = [\"elsewhere\"]\n", nullptr,
       "[snapshot-filter] in the profile hides"},
      {"a late remote listing", "rest:http://nas.invalid/home", "", "9",
       "the listing of home does not show the new snapshot "},
  };
  for (const auto& c : cases) {
    home_at(c.location, c.extra);
    load();
    ASSERT_TRUE(rustic("home", {"init"})) << c.label;
    // The lag is set only after `init`, so setup is not slowed; it is cleared after the run so it
    // cannot leak into the next case.
    if (c.late != nullptr) environment.set("RUSTIC_STANDIN_LATE_LISTINGS", c.late);
    const RunReport report = run(request::Backup{});
    environment.unset("RUSTIC_STANDIN_LATE_LISTINGS");
    const auto all = texts(report);
    // Each case's cause must be stated exactly once in the report.
    EXPECT_EQ(std::ranges::count_if(all, [&](const std::string& t) { return t.find(c.want) != std::string::npos; }), 1)
        << c.label << "\n" << testing::PrintToString(all);
    // A lagging listing must not be blamed on a filter the profile does not have.
    if (c.late != nullptr) {
      EXPECT_TRUE(std::ranges::none_of(all, [](const std::string& t) { return t.find("[snapshot-filter]") != std::string::npos; }))
          << testing::PrintToString(all);
    }
  }
}

TEST_F(RepoSteps, PruneShowsTheSizesAndChecksReadTheirSubset) {
  // An empty extra drops the `[copy]` section, so only the primary repository takes part.
  home_at((root / "repo-home").string(), "");
  load();
  ASSERT_TRUE(rustic("home", {"init"}));
  ASSERT_TRUE(rustic("home", {"backup"}));
  const RunContext run = context();
  run_prune_step(*configuration, run, home().primary());
  // Subset{3, 10} asks for the third of ten parts of the data.
  run_check_step(*configuration, run, home().primary(), CheckReading{CheckReading::Subset{3, 10}});
  const auto results = step_results(run, std::nullopt);
  ASSERT_EQ(results.size(), 2u);
  const auto* pruned = std::get_if<r::Pruned>(&results[0]);
  ASSERT_NE(pruned, nullptr) << describe_run_result(results[0]);
  ASSERT_TRUE(pruned->freed);
  EXPECT_EQ(pruned->freed->unused, "0 B");
  EXPECT_FALSE(pruned->freed->remaining.empty());
  // The remaining figure is the text after the blob count, so the word "blobs" never appears in
  // it.
  EXPECT_EQ(pruned->freed->remaining.find("blobs"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<r::Verified>(results[1])) << describe_run_result(results[1]);
  EXPECT_EQ(subcommands("check").at(0), (Args{"check", "--log-level", "info", "--read-data", "--read-data-subset", "3/10"}));
  // A successful subset read leaves nothing owed for the repository.
  EXPECT_TRUE(load_ledger(*configuration->services->store).checks["home"].owed.empty());
}

// No run happened after `load`, so "home-usb" was never created.
TEST_F(RepoSteps, AMissingRepositoryIsSkippedAndItsSubsetStaysOwed) {
  load();
  const RunContext run = context();
  // Part 2 of 5 is requested on a repository that does not exist.
  run_check_step(*configuration, run, repository("home-usb"), CheckReading{CheckReading::Subset{2, 5}});
  const auto results = step_results(run, std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], RunResult(r::MissingSkipped{RunKind::Check, "home-usb"}));
  // The skipped part stays owed, and the repository is recorded as missing.
  EXPECT_TRUE(load_ledger(*configuration->services->store).checks["home-usb"].owed.contains(2));
  EXPECT_TRUE(load_ledger(*configuration->services->store).missing.contains("home-usb"));
  EXPECT_TRUE(subcommands("check").empty());
}

TEST_F(RepoSteps, ADryRunCheckRunsNothingAndBadReadingsAreRefused) {
  load();
  ASSERT_TRUE(rustic("home", {"init"}));
  configuration->rustic.dry_run = true;
  const RunContext run = context();
  run_check_step(*configuration, run, home().primary(), CheckReading{CheckReading::Subset{1, 4}});
  // Part 5 of only 4 is invalid and fails without running rustic, even in a dry run.
  run_check_step(*configuration, run, home().primary(), CheckReading{CheckReading::Subset{5, 4}});
  const auto results = step_results(run, std::nullopt);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<r::WouldCheck>(results[0]));
  EXPECT_TRUE(std::holds_alternative<r::Failed>(results[1]));
  EXPECT_TRUE(subcommands("check").empty());
  const Checks checks = load_ledger(*configuration->services->store).checks["home"];
  // The refused part is recorded neither as owed nor as failed.
  EXPECT_FALSE(checks.owed.contains(5));
  EXPECT_FALSE(checks.failed.contains(5));
}

// The first run leaves one snapshot in both repositories, so after the primary is deleted its
// target can rebuild it.
TEST_F(RepoSteps, ADeletedPrimaryComesBackFromItsTarget) {
  load();
  ASSERT_EQ(run(request::Backup{}).status, RunStatus::Succeeded);
  std::filesystem::remove_all(root / "repo-home");
  const RunReport report = run(request::Recreate{"home", std::nullopt});
  const auto* recreated = find<r::Recreated>(report);
  ASSERT_NE(recreated, nullptr) << testing::PrintToString(texts(report));
  EXPECT_EQ(recreated->from, "home-usb");
  // The one copied snapshot comes back, and the repository's config file exists again.
  EXPECT_EQ(recreated->snapshots, 1u);
  EXPECT_TRUE(std::filesystem::exists(root / "repo-home/config"));
}

TEST_F(RepoSteps, APrimaryWithoutTargetsIsRecreatedEmptyButNotInADryRun) {
  // Without the `[copy]` section the primary has no target to come back from.
  home_at((root / "repo-home").string(), "");
  load();
  const RunReport report = run(request::Recreate{"home", std::nullopt});
  EXPECT_NE(find<r::PrimaryRecreatedEmpty>(report), nullptr) << testing::PrintToString(texts(report));
  // A single `init` shows the repository was made empty, with nothing copied in.
  EXPECT_EQ(subcommands("init").size(), 1u);

  std::filesystem::remove_all(root / "repo-home");
  // Deleting the folder again and switching to a dry run checks that a dry run refuses to create a
  // repository.
  configuration->rustic.dry_run = true;
  const RunContext run = context();
  run_recreate_step(*configuration, run, std::nullopt);
  const auto results = step_results(run, std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  const auto* failed = std::get_if<r::Failed>(&results[0]);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, "a dry run creates no repository");
  // The count of `init` calls is still one, so the dry run ran none.
  EXPECT_EQ(subcommands("init").size(), 1u);
}

}  // namespace
}  // namespace quarrytide

namespace quarrytide {
namespace {

TEST_F(RepoSteps, ARemoteTargetThatNeverShowsItsCopiesEndsWithTheCopiesMissing) {
  // The target has a remote location, so its listing can be made to lag.
  environment.set("RUSTIC_STANDIN_REMOTE_ROOT", (root / "remote").string());
  usb_at("rest:http://nas.invalid/usb");
  load();
  ASSERT_TRUE(rustic("home", {"init"}));
  // Setup creates the target through a copy that selects no snapshot, then makes two backups that
  // the run must copy.
  ASSERT_TRUE(rustic("home", {"copy", "--filter-last", "0", "--target", "home-usb", "--init"}));
  ASSERT_TRUE(rustic("home", {"backup"}));
  write_text_file(root / "src/second.txt", "more");
  ASSERT_TRUE(rustic("home", {"backup"}));
  // From here the listings lag by this count, so the copies never show in the target.
  environment.set("RUSTIC_STANDIN_LATE_LISTINGS", "4");

  const RunReport report = run(request::Copy{"home"});
  const auto* failed = find<run_result::Failed>(report);
  ASSERT_NE(failed, nullptr) << testing::PrintToString(texts(report));
  // Both snapshots are reported as not copied, because the target's listing never shows them.
  EXPECT_TRUE(failed->error.starts_with("2 of 2 snapshots not copied: ")) << failed->error;
  EXPECT_EQ(subcommands("copy").size(), 2u);
  // Apart from setup's copy there is only one copy, and it carries both ids.
  EXPECT_EQ(subcommands("copy")[1].size(), 6u);  // copy, --log-level info, both ids, --target=<the target>
  using std::chrono::seconds;
  // The test clock records waits of 5, 15 and 40 seconds before the run ends with the copies
  // missing.
  EXPECT_EQ(clock->waits(), (std::vector<std::chrono::nanoseconds>{seconds(5), seconds(15), seconds(40)}));
}

}  // namespace
}  // namespace quarrytide

namespace quarrytide {
namespace {

TEST_F(RepoSteps, ATargetIsRecreatedEmptyOnlyWhenItListsAfterwards) {
  load();
  ASSERT_EQ(run(request::Backup{}).status, RunStatus::Succeeded);
  std::filesystem::remove_all(root / "repo-usb");
  // The target's folder is gone, so re-creating it copies from the primary and must end with a
  // config file on disk.
  const RunReport report = run(request::Recreate{"home-usb", std::nullopt});
  EXPECT_NE(find<run_result::TargetRecreated>(report), nullptr) << testing::PrintToString(texts(report));
  EXPECT_TRUE(std::filesystem::exists(root / "repo-usb/config"));

  // Without its password the target is not created, although rustic's copy exits 0.
  std::filesystem::remove_all(root / "repo-usb");
  // The rewritten profile has no password.
  write_text_file(user / "home-usb.toml", "[repository]\nrepository = \"" + (root / "repo-usb").string() + "\"\n");
  load();
  const RunReport refused = run(request::Recreate{"home-usb", std::nullopt});
  const auto* failed = find<run_result::Failed>(refused);
  ASSERT_NE(failed, nullptr) << testing::PrintToString(texts(refused));
  // The failure names both the target and the primary it was to be re-created from.
  EXPECT_TRUE(failed->error.starts_with("cannot re-create home-usb from home")) << failed->error;
}

}  // namespace
}  // namespace quarrytide

namespace quarrytide {
namespace {

// A backup with one copy target stores what readers need, not every change: its writes to the
// store stay few, and the listings and sizes of its steps, stored with their ends, are all there.
TEST_F(RepoSteps, ABackupWithOneTargetWritesTheStoreAFewTimes) {
  load();
  ASSERT_EQ(run(request::Backup{}).status, RunStatus::Succeeded);
  clock->advance(std::chrono::hours(1));
  write_text_file(root / "src/changed.txt", "new");
  const StateStore& store = *configuration->services->store;
  // Only the second run's commits are counted, so the first run's setup of the store is left out.
  const std::uint64_t before = store.database->commits();
  const RunReport second = run(request::Backup{});
  ASSERT_EQ(second.status, RunStatus::Succeeded) << testing::PrintToString(texts(second));
  // The second run may commit to the store at most 12 times.
  EXPECT_LE(store.database->commits() - before, 12u);

  // For both repositories the stored listing must show two snapshots and a stored size.
  for (const std::string repository : {"home", "home-usb"}) {
    const auto inventory = read_inventory(store, "home", repository);
    ASSERT_TRUE(inventory && inventory->result) << repository;
    EXPECT_EQ(inventory->result->snapshots.size(), 2u) << repository;
    EXPECT_TRUE(inventory->result->stored.has_value()) << repository;
    // The size must have been measured after the listing was stored, or it would be marked
    // outdated.
    EXPECT_FALSE(inventory->size_outdated) << repository << ": the measure came after the listing";
  }
  const Ledger ledger = load_ledger(store);
  EXPECT_TRUE(ledger.pending.empty());
  // Both repositories end up with the same latest entry.
  EXPECT_EQ(ledger.latest.at("home"), ledger.latest.at("home-usb"));
}

}  // namespace
}  // namespace quarrytide
