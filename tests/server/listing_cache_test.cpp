/*
 * Checks a snapshot's listing, built either from listed items or from listing text, and the cache
 * that keeps such listings under a collection and snapshot-id key within a byte bound.
 * SnapshotListing groups entries by folder path and answers folder lookups with a span of entries.
 * ListingCache::get runs a loader at most once per key at a time and shares the result with
 * requests that wait on it. After a failure it hands the key to a waiter, and it evicts the least
 * recently read listings to stay within the bound. The concurrency checks hold the first loader
 * open on a promise until a second request has arrived.
 */
#include "server/listing_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include <fmt/format.h>

namespace quarrytide {
namespace {

// A listing of `entries` files at the top, named alike.
SharedListing listing_of(std::uint64_t entries) {
  SnapshotListing listing;
  // Zero padding gives every name nine characters for counts below 10000, so a listing's size in
  // bytes grows with its entry count alone.
  for (std::uint64_t i = 0; i < entries; ++i) listing.add(fmt::format("file-{:04}", i), EntryKind::File, i, {});
  listing.finish();
  return std::make_shared<const SnapshotListing>(std::move(listing));
}

// Both keys are in the same collection, and their ids have equal length, so only the snapshot id
// tells them apart.
const ListingKey key_a{"home", "aaaa1111"};
const ListingKey key_b{"home", "bbbb2222"};

std::vector<std::string> names(std::span<const FolderEntry> entries) {
  std::vector<std::string> out;
  for (const FolderEntry& entry : entries) out.emplace_back(entry.name);
  return out;
}

TEST(SnapshotListingTest, FoldersGetTheirEntriesAndEveryDirectoryAFolder) {
  const std::vector<Listed> items{{.path = "home", .kind = ListedKind::Dir},
                                  {.path = "home/me", .kind = ListedKind::Dir},
                                  {.path = "home/me/a.txt", .kind = ListedKind::Other, .size = 5},
                                  {.path = "home/empty", .kind = ListedKind::Dir},
                                  {.path = "home/link", .kind = ListedKind::Symlink},
                                  {.path = "a\\b", .kind = ListedKind::Other},
                                  {.path = "home/me/b.txt", .kind = ListedKind::Other, .size = 7}};
  // Seven items give seven entries, because each item, directories included, is an entry of its
  // parent. There are four folders: the top "", home, home/me and home/empty. The symlink and the
  // files are entries only.
  SnapshotListing built = build_snapshot_listing(items);
  // Moved, as the cache holds it: the names stay readable.
  const SnapshotListing listing = std::move(built);
  EXPECT_EQ(listing.folder_count(), 4U);
  EXPECT_EQ(listing.entry_count(), 7U);
  // The top's entries keep the items' order: home first, then a\b.
  EXPECT_EQ(names(*listing.folder("")), (std::vector<std::string>{"home", "a\\b"}));  // a Linux name keeps its backslash
  EXPECT_EQ(names(*listing.folder("home")), (std::vector<std::string>{"me", "empty", "link"}));
  EXPECT_EQ(listing.folder("home")->back().kind, EntryKind::Symlink);
  // A folder's entries stay together and in listing order when others come between them.
  const auto me = listing.folder("home/me");
  ASSERT_TRUE(me);
  EXPECT_EQ(std::vector<FolderEntry>(me->begin(), me->end()),
            (std::vector<FolderEntry>{{.name = "a.txt", .size = 5, .kind = EntryKind::File},
                                      {.name = "b.txt", .size = 7, .kind = EntryKind::File}}));
  EXPECT_TRUE(listing.folder("home/empty")->empty());
  // Lookups are exact. A symlink or a file is not a folder, and a prefix, a doubled slash, a
  // trailing slash or a leading slash finds nothing.
  for (const std::string_view missing : {"home/link", "home/me/a.txt", "home/e", "home//me", "home/me/", "/home", "nope"}) {
    EXPECT_FALSE(listing.folder(missing)) << missing;
    EXPECT_FALSE(listing.has_folder(missing)) << missing;
  }
  EXPECT_TRUE(listing.has_folder("home/me"));
  // A default-built listing has no folders, not even the top.
  EXPECT_FALSE(SnapshotListing().folder(""));
}

TEST(SnapshotListingTest, EntriesBeforeTheirDirectoryAndFoldersNeverListed) {
  // Each line gives mode, owner, group, size, a date or "?", and a quoted path. The line that does
  // not parse adds nothing.
  const SnapshotListing listing = read_snapshot_listing(
      "-rw-r--r--       me       me        12  2 Nov 2026 10:15 \"b/c/file one\"\n"
      "drwxr-xr-x       me       me         0  2 Nov 2026 10:15 \"b/c\"\n"
      "drwxr-xr-x       me       me         0 ? \"b/c/d\"\n"
      "not a listing line\n"
      "drwxr-xr-x       me       me         0  2 Nov 2026 10:15 \"b/a\"\n");
  // "b" holds what was listed in it; it and the top were never listed themselves.
  EXPECT_TRUE(listing.folder("")->empty());
  EXPECT_EQ(names(*listing.folder("b")), (std::vector<std::string>{"c", "a"}));
  const auto c = listing.folder("b/c");
  ASSERT_TRUE(c);
  // Entries keep line order, so "file one" comes before d.
  EXPECT_EQ(names(*c), (std::vector<std::string>{"file one", "d"}));
  EXPECT_EQ((*c)[0].size, 12U);
  // A date gives an mtime; "?" leaves it empty.
  EXPECT_TRUE((*c)[0].mtime);
  EXPECT_FALSE((*c)[1].mtime);
  // A directory that was listed gets its own folder even when nothing is listed in it.
  EXPECT_TRUE(listing.has_folder("b/c/d"));
  EXPECT_TRUE(listing.has_folder("b/a"));
}

TEST(ListingCacheTest, ConcurrentRequestsForOneKeyLoadOnce) {
  ListingCache cache(1 << 20);
  std::atomic<int> loads{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The loader counts its calls and blocks until released, so the second get arrives while the
  // first load is still running.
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
  // *one and *two are shared pointers, so equality means both callers hold the same listing
  // object.
  EXPECT_EQ(*one, *two);
  EXPECT_EQ(loads.load(), 1);
}

// A request waiting on a load that fails is not given that error. It runs its own loader, so there
// are two loads and the key ends up cached.
TEST(ListingCacheTest, AFailedLoadHandsTheKeyToAWaiter) {
  ListingCache cache(1 << 20);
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
  // The failing caller receives the loader's error text unchanged.
  EXPECT_EQ(failed.error(), "rustic failed");
  const auto loaded = second.get();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loads.load(), 2);
  EXPECT_TRUE(cache.contains(key_a));
}

TEST(ListingCacheTest, EvictionKeepsTheByteBoundAndALargeListingIsServedNotStored) {
  const auto bytes = [](std::uint64_t entries) { return listing_bytes(key_a, *listing_of(entries)); };
  // listing_bytes counts the key too. Keys with ids of equal length therefore make the bound fit
  // one 4-entry and one 5-entry listing exactly.
  ListingCache cache(bytes(4) + bytes(5));
  const auto of = [](std::uint64_t entries) { return [entries]() -> ListingLoad { return listing_of(entries); }; };
  ASSERT_TRUE(cache.get(key_a, of(4)));
  // Two 4-entry listings fit, since bytes(4) is below bytes(5).
  ASSERT_TRUE(cache.get(key_b, of(4)));
  // The of(99) loader is never run on a hit; the listing stays at 4 entries.
  ASSERT_TRUE(cache.get(key_a, of(99)));  // a hit: read again, so key_b is the older one
  const ListingKey key_c{"home", "cccc3333"};
  // Storing 5 entries would need bytes(4)+bytes(4)+bytes(5), which is over the bound. key_b, the
  // least recently read, is evicted.
  ASSERT_TRUE(cache.get(key_c, of(5)));
  EXPECT_TRUE(cache.contains(key_a));
  EXPECT_FALSE(cache.contains(key_b));
  EXPECT_TRUE(cache.contains(key_c));
  EXPECT_EQ(cache.bytes(), bytes(4) + bytes(5));

  const ListingKey large{"home", "dddd4444"};
  // Forty entries exceed the whole bound. The listing is returned to the caller but not stored,
  // and nothing is evicted for it.
  const auto served = cache.get(large, of(40));
  ASSERT_TRUE(served);
  EXPECT_EQ((*served)->folder("")->size(), 40U);
  EXPECT_FALSE(cache.contains(large));
  EXPECT_EQ(cache.bytes(), bytes(4) + bytes(5));

  // The same snapshot under another id text is another key.
  EXPECT_FALSE(cache.contains({"home", "aaaa"}));
  cache.clear();
  // Clearing drops every key and resets the byte count to zero.
  EXPECT_EQ(cache.bytes(), 0U);
  EXPECT_FALSE(cache.contains(key_a));
}

}  // namespace
}  // namespace quarrytide
