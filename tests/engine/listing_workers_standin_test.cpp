// Refreshing the listings of whole collections through the rustic stand-in.
#include <gtest/gtest.h>

#include "engine/listing_fixture.hpp"
#include "engine/listing_workers.hpp"
#include "engine/snapshot_listing.hpp"
#include "state/inventory.hpp"
#include "state/ledger_store.hpp"
#include "support/captured_streams.hpp"

namespace quarrytide {
namespace {

struct ListingWorkers : ListingFixture {
  // How many `snapshots` calls ran for the profile.
  std::size_t listings_of(const std::string& profile) const {
    std::size_t count = 0;
    // A call counts when the profile name appears anywhere in its arguments.
    for (const auto& args : calls("snapshots")) {
      if (std::ranges::find(args, profile) != args.end()) ++count;
    }
    return count;
  }
  SharedInventory inventory(const std::string& collection, const std::string& repository) const {
    return read_inventory(*configuration->services->store, collection, repository);
  }
};

TEST_F(ListingWorkers, NeverListedCollectionsAreRefreshedWithEachPrimaryListedOnce) {
  // A second collection, "work", with its own repository, backing up the same `src` folder.
  write_text_file(user / "work.toml", "[repository]\nrepository = \"" + (root / "repo-work").string() +
                                          "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                                          (root / "src").string() + "\"]\n");
  load();
  for (const char* name : {"home", "work"}) {
    ASSERT_TRUE(rustic(name, {"init"}));
    ASSERT_TRUE(rustic(name, {"backup"}));
  }
  // No collection has an inventory yet, so every collection is refreshed.
  run_missing_listings(*configuration);

  EXPECT_EQ(listings_of("home"), 1u);
  EXPECT_EQ(listings_of("work"), 1u);
  // The three repositories are home, work and the never-created home-usb target.
  EXPECT_EQ(calls("repoinfo").size(), 3u) << "each repository measured once";
  for (const char* name : {"home", "work"}) {
    auto stored = inventory(name, name);
    ASSERT_TRUE(stored && stored->result) << name;
    EXPECT_EQ(stored->result->snapshots.size(), 1u);
    EXPECT_GT(stored->result->stored.value_or(0), 0u);
    EXPECT_FALSE(stored->size_outdated);
  }
  // The target was never created: missing, a failed inventory and a lag that could not be listed.
  const Ledger ledger = load_ledger(*configuration->services->store);
  // home-usb was never initialised, so the ledger marks it missing and its inventory holds no
  // result.
  EXPECT_TRUE(ledger.missing.contains("home-usb"));
  auto target = inventory("home", "home-usb");
  ASSERT_TRUE(target);
  EXPECT_FALSE(target->result);
  ASSERT_TRUE(ledger.lag.contains({"home", "home-usb"}));
  EXPECT_FALSE(ledger.lag.at({"home", "home-usb"}).listed);
  // The target holds none of home's snapshots, so its lag starts at the time of home's only
  // snapshot.
  EXPECT_EQ(ledger.lag.at({"home", "home-usb"}).behind_since, inventory("home", "home")->result->snapshots[0].time);

  // Both primaries have an inventory now: nothing more is listed.
  run_missing_listings(*configuration);
  // The count is unchanged from the first refresh.
  EXPECT_EQ(listings_of("home"), 1u);
}

TEST_F(ListingWorkers, ACopyTargetInSyncHasNoLagAndAFailedMeasureKeepsTheListing) {
  load();
  ASSERT_TRUE(rustic("home", {"init"}));
  ASSERT_TRUE(rustic("home", {"backup"}));
  // Creates the target and copies home's snapshot into it, so both repositories hold the same
  // snapshot.
  ASSERT_TRUE(rustic("home", {"copy", "--target", "home-usb", "--init"}));
  refresh_listing_spawner(*configuration, home(), home().repositories(), nullptr);
  const Ledger ledger = load_ledger(*configuration->services->store);
  EXPECT_FALSE(ledger.missing.contains("home-usb"));
  EXPECT_TRUE(ledger.lag.at({"home", "home-usb"}).listed);
  // A listed target holding every snapshot has no `behind_since`.
  EXPECT_EQ(ledger.lag.at({"home", "home-usb"}).behind_since, std::nullopt);
  const auto measured = inventory("home", "home-usb")->result->stored;
  ASSERT_TRUE(measured);

  environment.set("RUSTIC_STANDIN_FAIL_REPOINFO", "1");
  std::vector<std::string> listed;
  std::mutex mutex;
  // The callback locks before appending, so it stays correct if the refresh calls it from several
  // threads.
  const OnListed on_listed = [&](std::string_view name) {
    std::lock_guard lock(mutex);
    listed.emplace_back(name);
  };
  CapturedStreams captured;
  refresh_listing_spawner(*configuration, home(), {repository("home-usb")}, &on_listed);
  EXPECT_EQ(listed, std::vector<std::string>{"home-usb"});
  auto kept = inventory("home", "home-usb");
  ASSERT_TRUE(kept && kept->result) << "a listing that worked stays";
  EXPECT_EQ(kept->result->snapshots.size(), 1u);
  EXPECT_EQ(kept->result->stored, measured);
  // The previous measured size is kept but flagged outdated, because this measure failed.
  EXPECT_TRUE(kept->size_outdated);
  // The failed measure is reported on standard output.
  EXPECT_NE(captured.take_out().find("cannot measure home-usb"), std::string::npos) ;
}

}  // namespace
}  // namespace quarrytide
