// Listing, waiting for and measuring repositories through the rustic stand-in.
#include <gtest/gtest.h>

#include "engine/listing_fixture.hpp"
#include "engine/listing_wait.hpp"
#include "engine/snapshot_listing.hpp"
#include "state/inventory.hpp"
#include "state/ledger_store.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

// The arguments from the subcommand on.
std::vector<std::string> from_subcommand(const std::vector<std::string>& args, const std::string& subcommand) {
  // When the subcommand is absent, find returns end and the result is empty.
  auto at = std::ranges::find(args, subcommand);
  return {at, args.end()};
}

struct SnapshotListing : ListingFixture {};

TEST_F(SnapshotListing, ListsWithTheSourceFiltersSkipsWarningsAndStoresOncePerRun) {
  load();
  ASSERT_TRUE(rustic("home", {"init"}));
  ASSERT_TRUE(rustic("home", {"backup"}));
  // The variable makes the child print these lines before its JSON, and the listing must skip
  // them.
  environment.set("RUSTIC_STANDIN_STDOUT_BEFORE_SNAPSHOTS", "[WARN] note before the listing\n[not a listing\n");

  const RunContext run = context();
  auto listing = list_repo_snapshots(*configuration, run, home().primary());
  ASSERT_TRUE(listing) << to_long_text(listing.error());
  ASSERT_EQ(listing->size(), 1u);
  ASSERT_EQ(calls("snapshots").size(), 1u);
  // The listing groups by host, label and paths and filters on the exact source path.
  EXPECT_EQ(from_subcommand(calls("snapshots")[0], "snapshots"),
            (std::vector<std::string>{"snapshots", "--json", "--group-by", "host,label,paths",
                                      "--filter-paths-exact=" + (root / "src").string()}));

  auto inventory = read_inventory(*configuration->services->store, "home", "home");
  ASSERT_TRUE(inventory && inventory->result);
  EXPECT_EQ(inventory->result->snapshots, *listing);
  // A fresh listing is stored with its sizes marked outdated, and the ledger takes the time of its
  // first snapshot as the latest.
  EXPECT_TRUE(inventory->size_outdated);
  EXPECT_EQ(load_ledger(*configuration->services->store).latest.at("home"), listing->front().time);

  // The run keeps it: no second child, even after another backup.
  ASSERT_TRUE(rustic("home", {"backup"}));
  // The same RunContext returns the listing it already stored, so the second backup is not seen
  // and no second child runs.
  auto again = list_repo_snapshots(*configuration, run, home().primary());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *listing);
  EXPECT_EQ(calls("snapshots").size(), 1u);
  // Another run lists again.
  auto fresh = list_repo_snapshots(*configuration, context(), home().primary());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 2u);
}

TEST_F(SnapshotListing, AnEmptyListingIsStoredButLeavesTheLatestTimeAndAFailureStoresNothing) {
  load();
  ASSERT_TRUE(rustic("home-usb", {"init"}));
  auto listing = list_repo_snapshots(*configuration, context(), repository("home-usb"));
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->empty());
  EXPECT_TRUE(read_inventory(*configuration->services->store, "home", "home-usb"));
  // An empty listing is still stored but sets no latest time in the ledger.
  EXPECT_FALSE(load_ledger(*configuration->services->store).latest.contains("home-usb"));

  auto missing = list_repo_snapshots(*configuration, context(), home().primary());  // never initialised
  ASSERT_FALSE(missing);
  // A failed listing of an uninitialised repository stores no inventory at all.
  EXPECT_FALSE(read_inventory(*configuration->services->store, "home", "home"));
}

TEST_F(SnapshotListing, MeasuringStoresTheSizesOnAStoredListingOnly) {
  load();
  ASSERT_TRUE(rustic("home", {"init"}));
  // Measuring before any listing has no stored listing to complete, so nothing is written.
  measure_repo(*configuration, context(), home().primary());
  EXPECT_FALSE(read_inventory(*configuration->services->store, "home", "home"));  // never listed: nothing to complete

  ASSERT_TRUE(rustic("home", {"backup"}));
  ASSERT_TRUE(list_repo_snapshots(*configuration, context(), home().primary()));
  measure_repo(*configuration, context(), home().primary());
  auto inventory = read_inventory(*configuration->services->store, "home", "home");
  ASSERT_TRUE(inventory && inventory->result);
  ASSERT_TRUE(inventory->result->stored && inventory->result->data);
  EXPECT_GT(*inventory->result->stored, 0u);
  EXPECT_GT(*inventory->result->data, 0u);
  // After a listing, measuring fills the stored and data sizes and clears size_outdated.
  EXPECT_FALSE(inventory->size_outdated);
}

TEST_F(SnapshotListing, ARemoteTargetIsListedAgainUntilTheCopiesShowAndALocalOneOnce) {
  environment.set("RUSTIC_STANDIN_REMOTE_ROOT", (root / "remote").string());
  std::filesystem::create_directories(root / "remote");
  target_at("rest:http://127.0.0.1:9/usb");
  load();
  ASSERT_TRUE(rustic("home", {"init"}));
  ASSERT_TRUE(rustic("home", {"backup"}));
  auto primary = list_repo_snapshots(*configuration, context(), home().primary());
  ASSERT_TRUE(primary && primary->size() == 1u);
  // With this set, the copied snapshot stays out of the next two listings of the remote target.
  environment.set("RUSTIC_STANDIN_LATE_LISTINGS", "2");
  ASSERT_TRUE(rustic("home", {"copy", primary->front().id.text, "--target", "home-usb", "--init"}));
  environment.unset("RUSTIC_STANDIN_LATE_LISTINGS");

  const auto before = calls("snapshots").size();
  auto listing = wait_for_listing(*configuration, context(), repository("home-usb"), *primary);
  ASSERT_TRUE(listing) << to_long_text(listing.error());
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ(listing->front().original, primary->front().id);
  // wait_for_listing lists three times, waiting 5s and then 15s in between, until the copy shows
  // with its original id equal to the primary's snapshot.
  EXPECT_EQ(calls("snapshots").size() - before, 3u);
  EXPECT_EQ(clock->waits(), (std::vector<std::chrono::nanoseconds>{5s, 15s}));

  // A local repository is listed once, whatever is wanted.
  Snapshot never{.id = {"abcdef01"}};
  // The wanted snapshot never appears, yet a local repository is listed once and no wait is added.
  auto local = wait_for_listing(*configuration, context(), home().primary(), std::span(&never, 1));
  ASSERT_TRUE(local);
  EXPECT_EQ(calls("snapshots").size() - before, 4u);
  EXPECT_EQ(clock->waits().size(), 2u);
}

}  // namespace
}  // namespace quarrytide
