/*
 * Tests start_listing, which records each requested (collection, repository) pair in
 * ListingsInProgress, marks the collection as changed and gives one task to the spawner. Pairs
 * that are already in progress start nothing new. The job ends its pairs through
 * ListingPairs::finish. Any pair still held when the task returns or throws, or when the spawner
 * itself throws, is released. plan_collection_listing puts the requested names in the collection's
 * order and sets aside names the collection no longer has. refresh_collection_task records an
 * error for each repository of a collection that is no longer configured.
 */
#include "server/background_listings.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "health/health_fixture.hpp"
#include "state/inventory.hpp"

namespace quarrytide {
namespace {

struct BackgroundListings : HealthFixture {
  BackgroundListings() {
    add_profile("home-a", {});
    add_profile("home-b", {});
    // Together with the primary, this gives the collection four repositories to list.
    profile("home").copy_targets = {"usb", "home-a", "home-b"};
  }

  void start(const std::vector<std::string>& names, ListingJob job) {
    start_listing(listings, mark, spawn, "home", names, std::move(job));
  }

  ListingsInProgress listings;
  std::vector<std::string> marked;
  // Records each call, so the test can count how often a collection was marked.
  MarkCollectionChanged mark = [this](std::string_view collection) { marked.emplace_back(collection); };
  std::vector<std::function<void()>> started;  // tasks as a blocking pool would hold them
  // Queues tasks without running them, so each test decides when a job runs.
  ListingSpawner spawn = [this](std::function<void()> task) { started.push_back(std::move(task)); };
};

TEST_F(BackgroundListings, AJobListsEachRepositoryOnceAndARepeatedRequestStartsNothing) {
  std::vector<std::string> handed;
  start({"home-b", "home", "home-a"}, [&](ListingPairs& pairs) { handed = pairs.names(); });
  // Every pair in this request is already in progress, so no job starts, though the collection is
  // still marked a second time.
  start({"home", "home-a"}, [](ListingPairs&) { ADD_FAILURE() << "a second job started"; });
  EXPECT_EQ(marked, (std::vector<std::string>{"home", "home"}));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(listings.contains("home", "home-a"));

  started[0]();
  started.clear();
  // The job receives the names in the order they were requested.
  EXPECT_EQ(handed, (std::vector<std::string>{"home-b", "home", "home-a"}));
  EXPECT_FALSE(listings.contains("home", "home-a"));  // whatever the job left is released

  // The collection's order decides, not the request's; a name the collection lost comes last.
  const auto plan = plan_collection_listing(collection(), {"home-b", "removed", "home", "home-a"});
  std::vector<std::string> listed;
  for (const auto& repository : plan.refreshed) listed.push_back(repository.profile_name());
  EXPECT_EQ(listed, (std::vector<std::string>{"home", "home-a", "home-b"}));
  EXPECT_EQ(plan.stale, std::vector<std::string>{"removed"});
}

TEST_F(BackgroundListings, ATaskThatThrowsOrNeverStartsLeavesNoPair) {
  start({"home"}, [](ListingPairs& pairs) {
    pairs.finish("home");
    // A second finish of the same pair is ignored.
    pairs.finish("home");  // released once
    throw std::runtime_error("boom");
  });
  start({"usb"}, [](ListingPairs&) { throw std::runtime_error("boom"); });
  for (auto& task : started) task();
  started.clear();
  EXPECT_FALSE(listings.contains("home", "home"));
  EXPECT_FALSE(listings.contains("home", "usb"));

  // A spawner that throws must still release the pairs it was given, and must not keep later
  // requests from starting.
  spawn = [](std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
  start({"home-a"}, [](ListingPairs&) {});
  EXPECT_FALSE(listings.contains("home", "home-a"));
  start({"home-a"}, [](ListingPairs&) {});  // and it can be asked for again
  EXPECT_FALSE(listings.contains("home", "home-a"));
}

TEST_F(BackgroundListings, ARemovedCollectionRunsNoRusticAndIsNoLongerConfigured) {
  bool notified = false;
  start_listing(listings, mark, spawn, "old", {"old", "old-usb"}, [&](ListingPairs& pairs) {
    // "old" is not in the configuration, so the refresh never reaches the notify callback.
    refresh_collection_task(configuration, pairs, [&](const Collection&) { notified = true; });
  });
  ASSERT_EQ(started.size(), 1u);
  started[0]();
  EXPECT_FALSE(notified);
  EXPECT_FALSE(listings.contains("old", "old"));
  EXPECT_FALSE(listings.contains("old", "old-usb"));
  for (const char* name : {"old", "old-usb"}) {
    const auto stored = read_inventory(*configuration.services->store, "old", name);
    ASSERT_TRUE(stored);
    // Each repository of the removed collection gets a stored inventory whose result is the error
    // "no longer configured".
    EXPECT_EQ(stored->result.error(), "no longer configured");
  }
}

}  // namespace
}  // namespace quarrytide
