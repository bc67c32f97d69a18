#include "server/listing_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace quarrytide {
namespace {

SharedListing listing_of(std::uint64_t entries) {
  SnapshotListing listing;
  listing[""].resize(entries);
  return std::make_shared<const SnapshotListing>(std::move(listing));
}

const ListingKey key_a{"home", "aaaa1111"};
const ListingKey key_b{"home", "bbbb2222"};

TEST(SnapshotListingTest, FoldersGetTheirEntriesAndEveryDirectoryAKey) {
  const std::vector<Listed> items{{.path = "home", .kind = ListedKind::Dir},
                                  {.path = "home/me", .kind = ListedKind::Dir},
                                  {.path = "home/me/a.txt", .kind = ListedKind::Other, .size = 5},
                                  {.path = "home/empty", .kind = ListedKind::Dir},
                                  {.path = "home/link", .kind = ListedKind::Symlink},
                                  {.path = "a\\b", .kind = ListedKind::Other}};
  const SnapshotListing listing = build_snapshot_listing(items);
  ASSERT_EQ(listing.size(), 4U);
  ASSERT_EQ(listing.at("").size(), 2U);
  EXPECT_EQ(listing.at("")[0].name, "home");
  EXPECT_EQ(listing.at("")[1].name, "a\\b");  // a Linux name keeps its backslash
  ASSERT_EQ(listing.at("home").size(), 3U);
  EXPECT_EQ(listing.at("home")[2].kind, EntryKind::Symlink);
  EXPECT_EQ(listing.at("home/me"), (std::vector<FolderEntry>{{.name = "a.txt", .size = 5, .kind = EntryKind::File}}));
  EXPECT_TRUE(listing.at("home/empty").empty());
  EXPECT_EQ(listing_weight(key_a, listing), 6U);
}

TEST(ListingCacheTest, ConcurrentRequestsForOneKeyLoadOnce) {
  ListingCache cache(100);
  std::atomic<int> loads{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto load = [&]() -> ListingLoad {
    ++loads;
    released.wait();
    return listing_of(3);
  };
  auto first = std::async(std::launch::async, [&] { return cache.get(key_a, load); });
  while (loads.load() == 0) std::this_thread::yield();
  auto second = std::async(std::launch::async, [&] { return cache.get(key_a, load); });
  release.set_value();
  const auto one = first.get();
  const auto two = second.get();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(*one, *two);
  EXPECT_EQ(loads.load(), 1);
}

TEST(ListingCacheTest, AFailedLoadHandsTheKeyToAWaiter) {
  ListingCache cache(100);
  std::atomic<int> loads{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto failing = [&]() -> ListingLoad {
    ++loads;
    released.wait();
    return std::unexpected(std::string("rustic failed"));
  };
  const auto working = [&]() -> ListingLoad {
    ++loads;
    return listing_of(2);
  };
  auto first = std::async(std::launch::async, [&] { return cache.get(key_a, failing); });
  while (loads.load() == 0) std::this_thread::yield();
  auto second = std::async(std::launch::async, [&] { return cache.get(key_a, working); });
  release.set_value();
  const auto failed = first.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "rustic failed");
  const auto loaded = second.get();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loads.load(), 2);
  EXPECT_TRUE(cache.contains(key_a));
}

TEST(ListingCacheTest, EvictionKeepsTheWeightBoundAndAHeavyListingIsServedNotStored) {
  ListingCache cache(10);
  const auto of = [](std::uint64_t entries) { return [entries]() -> ListingLoad { return listing_of(entries); }; };
  ASSERT_TRUE(cache.get(key_a, of(4)));
  ASSERT_TRUE(cache.get(key_b, of(4)));
  ASSERT_TRUE(cache.get(key_a, of(99)));  // a hit: read again, so key_b is the older one
  const ListingKey key_c{"home", "cccc3333"};
  ASSERT_TRUE(cache.get(key_c, of(5)));
  EXPECT_TRUE(cache.contains(key_a));
  EXPECT_FALSE(cache.contains(key_b));
  EXPECT_TRUE(cache.contains(key_c));
  EXPECT_EQ(cache.weight(), 9U);

  const ListingKey heavy{"home", "dddd4444"};
  const auto served = cache.get(heavy, of(11));
  ASSERT_TRUE(served);
  EXPECT_EQ((*served)->at("").size(), 11U);
  EXPECT_FALSE(cache.contains(heavy));
  EXPECT_EQ(cache.weight(), 9U);

  // The same snapshot under another id text is another key.
  EXPECT_FALSE(cache.contains({"home", "aaaa"}));
  cache.clear();
  EXPECT_EQ(cache.weight(), 0U);
  EXPECT_FALSE(cache.contains(key_a));
}

}  // namespace
}  // namespace quarrytide
