#include <gtest/gtest.h>

#include "state/inventory.hpp"
#include "state/state_caches.hpp"
#include "state_fixture.hpp"

namespace quarrytide {
namespace {

const Timestamp t0{1'772'330'413, 0};

Inventory listing_of(std::initializer_list<const char*> ids) {
  RepoInfo info;
  for (const char* id : ids) info.snapshots.push_back(Snapshot{SnapshotId{id}, t0, {"/home"}, "host", {}, {}});
  return Inventory{t0, std::move(info), false};
}

class InventoryReads : public ClockedStateFixture {
 protected:
  InventoryReads() : ClockedStateFixture(t0) {}

  std::uint64_t parses() const { return store_.caches->inventories.parses(); }
  void save(std::string_view repository, const Inventory& inventory) {
    ASSERT_TRUE(save_inventory(store_, "home", repository, inventory));
  }
};

TEST_F(InventoryReads, AnUnchangedEntryIsReadOnceAndSharedByEveryReader) {
  save("nas", listing_of({"aaaa"}));
  const SharedInventory first = read_inventory(store_, "home", "nas");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(parses(), 1u);

  // Changed behind the counter's back: while the counter stays, the row is not read again.
  sqlite("UPDATE inventories SET v0 = 'not json' WHERE k0 = 'home';");
  const SharedInventory second = read_inventory(store_, "home", "nas");
  EXPECT_EQ(second.get(), first.get());
  EXPECT_EQ(parses(), 1u);

  // Another repository's write moves the collection's counter: the row is read again, and since
  // its text is the one written by hand it is parsed (and unreadable).
  save("usb", listing_of({"bbbb"}));
  EXPECT_EQ(read_inventory(store_, "home", "nas"), nullptr);
  EXPECT_EQ(parses(), 2u);
}

TEST_F(InventoryReads, AMovedCounterParsesOnlyAChangedTextAndANewListingIsSeenAtOnce) {
  save("nas", listing_of({"aaaa"}));
  const SharedInventory first = read_inventory(store_, "home", "nas");
  save("usb", listing_of({"bbbb"}));  // the counter moves, the text of nas stays
  EXPECT_EQ(read_inventory(store_, "home", "nas").get(), first.get());
  EXPECT_EQ(parses(), 1u);

  merge_inventory_listing(store_, "home", "nas", listing_of({"aaaa", "cccc"}).result->snapshots, false);
  const SharedInventory next = read_inventory(store_, "home", "nas");
  ASSERT_TRUE(next && next->result);
  EXPECT_EQ(next->result->snapshots.size(), 2u);
  EXPECT_EQ(first->result->snapshots.size(), 1u);  // a reader's copy never changes under it
  EXPECT_EQ(parses(), 2u);

  // A missing row is remembered as missing until a write.
  EXPECT_EQ(read_inventory(store_, "home", "offsite"), nullptr);
  save("offsite", listing_of({}));
  EXPECT_NE(read_inventory(store_, "home", "offsite"), nullptr);
}

TEST_F(InventoryReads, TheProbeParsesNothingAndCountsEveryStoredEntry) {
  EXPECT_FALSE(has_stored_inventory(store_, "home", "home"));
  save("home", Inventory{t0, std::unexpected(std::string("offline")), false});
  EXPECT_TRUE(has_stored_inventory(store_, "home", "home"));
  sqlite("INSERT INTO inventories VALUES ('work', 'work', 'not json');");
  EXPECT_TRUE(has_stored_inventory(store_, "work", "work"));
  EXPECT_EQ(parses(), 0u);
}

TEST(InventoryCache, HoldsTextsUpToItsBoundDroppingTheLeastRecentlyUsed) {
  // Each entry below holds 2 + 10 bytes of key and text.
  InventoryCache cache(30);
  const std::string text = *write_inventory(listing_of({}));
  const std::string padded = text.substr(0, 10);
  cache.remember({"a", "a"}, 1, padded);
  cache.remember({"b", "b"}, 1, padded);
  ASSERT_TRUE(cache.current({"a", "a"}, 1));  // a is now the most recent
  cache.remember({"c", "c"}, 1, padded);
  EXPECT_EQ(cache.held_bytes(), 24u);
  EXPECT_TRUE(cache.current({"a", "a"}, 1));
  EXPECT_FALSE(cache.current({"b", "b"}, 1));
  EXPECT_TRUE(cache.current({"c", "c"}, 1));
  EXPECT_FALSE(cache.current({"c", "c"}, 2));  // read at another counter

  // A text larger than the whole bound is parsed and given, but not held.
  const auto held = cache.remember({"d", "d"}, 1, text + std::string(40, ' '));
  EXPECT_TRUE(held.stored);
  EXPECT_NE(held.inventory, nullptr);
  EXPECT_FALSE(cache.current({"d", "d"}, 1));
  EXPECT_EQ(cache.held_bytes(), 24u);
}

}  // namespace
}  // namespace quarrytide
