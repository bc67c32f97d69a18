/*
 * Tests saving, reading and merging one repository's snapshot inventory in the state store. The
 * fixture's clock stands at `t1`, so every listing merged here is stamped with it. The cases cover
 * the exact compact JSON form and its parse errors, and how a merged listing keeps or marks
 * outdated the stored sizes. They also cover that measuring updates only a successful listing and
 * always moves the collection's change counter, and that an unreadable row counts as none.
 */
#include "state/inventory.hpp"

#include <gtest/gtest.h>

#include "state_fixture.hpp"

namespace quarrytide {
namespace {

const Timestamp t0{1'772'330'413, 0};
// The quarter second makes the JSON show the shortest fraction, ".25".
const Timestamp t1{1'772'330'999, 250'000'000};

Snapshot snapshot(std::string id) {
  return Snapshot{SnapshotId{std::move(id)}, t0, {"/home"}, "host", std::nullopt, std::nullopt};
}

std::vector<Snapshot> snapshots(std::initializer_list<const char*> ids) {
  std::vector<Snapshot> list;
  for (const char* id : ids) list.push_back(snapshot(id));
  return list;
}

class Inventories : public ClockedStateFixture {
 protected:
  Inventories() : ClockedStateFixture(t1) {}

  // A missing entry becomes an Err result, so a following check on `result` fails the test instead
  // of reading nothing.
  Inventory read() {
    auto inventory = read_inventory(store_, "home", "nas");
    return inventory ? *inventory : Inventory{{}, std::unexpected("none"), false};
  }
  void seed(const Inventory& inventory) { ASSERT_TRUE(save_inventory(store_, "home", "nas", inventory)); }
  // The collection's row in the changes table. The shell output ends with a newline, hence "1\n".
  std::string counter() { return sqlite("SELECT v0 FROM changes WHERE k1 = 'home';"); }
};

TEST_F(Inventories, JsonFormIsCompactInFieldOrderAndReadsBack) {
  Snapshot full = snapshot("abcd1234");
  full.time = t1;
  full.original = SnapshotId{"ffff0000"};
  full.summary = Summary{3, 4096, 512, 1.5};
  const Inventory inventory{t0, RepoInfo{{full}, 10, std::nullopt}, true};
  const std::string text = *write_inventory(inventory);
  // Fields follow declaration order and the result is tagged `Ok` or `Err`; the listed time, with
  // no fraction, is written as "Z".
  EXPECT_EQ(text,
            "{\"listed\":\"2026-03-01T02:00:13Z\",\"result\":{\"Ok\":{\"snapshots\":[{\"id\":\"abcd1234\","
            "\"time\":\"2026-03-01T02:09:59.25Z\",\"paths\":[\"/home\"],\"hostname\":\"host\",\"original\":"
            "\"ffff0000\",\"summary\":{\"total_files_processed\":3,\"total_bytes_processed\":4096,"
            "\"data_added_packed\":512,\"backup_duration\":1.5}}],\"stored\":10,\"data\":null}},"
            "\"size_outdated\":true}");
  EXPECT_EQ(parse_inventory(text), inventory);
  const Inventory failed{t0, std::unexpected(std::string("no route")), false};
  EXPECT_EQ(parse_inventory(*write_inventory(failed)), failed);

  // Sizes may be missing; the flag may not; the result must be exactly one of Ok and Err.
  auto without_sizes = parse_inventory(
      "{\"size_outdated\":false,\"extra\":1,\"result\":{\"Ok\":{\"snapshots\":[]}},\"listed\":\"2026-03-01T02:00:13Z\"}");
  ASSERT_TRUE(without_sizes);
  EXPECT_EQ(without_sizes->result->stored, std::nullopt);
  // Each unreadable text paired with the exact reason the parser must give.
  const std::pair<const char*, const char*> unreadable[] = {
      {"{\"listed\":\"2026-03-01T02:00:13Z\",\"result\":{\"Ok\":{\"snapshots\":[]}}}",
       "missing field `size_outdated`"},
      {"{\"listed\":\"2026-03-01T02:00:13Z\",\"result\":{\"Ok\":{\"snapshots\":[]},\"Err\":\"x\"},"
       "\"size_outdated\":false}",
       "invalid value: map, expected map with a single key"},
      {"{\"listed\":\"2026-03-01T02:00:13Z\",\"result\":{\"Maybe\":1},\"size_outdated\":false}",
       "unknown variant `Maybe`, expected one of `Ok`, `Err`"},
      {"{\"listed\":\"x\",\"listed\":\"2026-03-01T02:00:13Z\",\"result\":{\"Err\":\"x\"},\"size_outdated\":false}",
       "invalid type: repeated key, expected a timestamp string"},
      {"{\"listed\":\"2026-03-01T02:00:13Z\",\"result\":{\"Ok\":{\"snapshots\":[{\"id\":\"abcd1234\"}]}},"
       "\"size_outdated\":false}",
       "invalid snapshot: missing field `time`"},
      {"{\"listed\":\"2026-03-01T02:00:13Z\",\"result\":{\"Ok\":{\"snapshots\":[],\"data\":-1}},"
       "\"size_outdated\":false}",
       "invalid value: integer `-1`, expected u64"},
      {"{\"listed\":\"2026-03-01T02:00:13Z\",\"result\":{\"Err\":\"x\"},\"size_outdated\":false} x",
       "the text is not JSON"},
  };
  for (const auto& [text, reason] : unreadable) {
    auto read = parse_inventory(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(to_text(read.error()), reason) << text;
  }
}

// A new listing keeps stored sizes only when the snapshot set, ignoring order and repeats, is
// unchanged, or when only a forget removed snapshots. Any added snapshot, or a first listing
// without a forget, marks the sizes outdated. After an error there are no sizes to keep.
TEST_F(Inventories, ListingsKeepSizesAndMarkThemOutdatedByTheSnapshotSet) {
  struct Case {
    const char* name;
    std::optional<Inventory> stored;
    std::vector<Snapshot> listed;
    bool after_forget;
    std::optional<std::uint64_t> stored_size;
    bool outdated;
  };
  const Inventory measured{t0, RepoInfo{snapshots({"aaaa", "bbbb"}), 100, 80}, false};
  const Inventory failed{t0, std::unexpected(std::string("offline")), false};
  const Case cases[] = {
      {"first listing", std::nullopt, snapshots({"aaaa"}), false, std::nullopt, true},
      {"first after forget", std::nullopt, snapshots({"aaaa"}), true, std::nullopt, false},
      {"same set reordered with repeats", measured, snapshots({"bbbb", "aaaa", "bbbb"}), false, 100, false},
      {"one more snapshot", measured, snapshots({"aaaa", "bbbb", "cccc"}), false, 100, true},
      {"forget kept fewer", measured, snapshots({"bbbb"}), true, 100, false},
      {"listing after an error", failed, snapshots({"aaaa"}), false, std::nullopt, true},
      {"forget after an error", failed, snapshots({"aaaa"}), true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the entry so each case starts from its own seed alone.
    sqlite("DELETE FROM inventories;");
    if (c.stored) seed(*c.stored);
    merge_inventory_listing(store_, "home", "nas", c.listed, c.after_forget);
    const Inventory now = read();
    // The stamp is always the clock's time at the merge, never the seeded one.
    EXPECT_EQ(now.listed, t1);
    ASSERT_TRUE(now.result);
    EXPECT_EQ(now.result->snapshots, c.listed);
    EXPECT_EQ(now.result->stored, c.stored_size);
    EXPECT_EQ(now.size_outdated, c.outdated);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(Inventories, MeasureSetsSizesOnAListingOnlyAndAlwaysCountsAChange) {
  // With no entry, measuring stores nothing but still counts a change.
  update_inventory(store_, "home", "nas", 5, 6);
  EXPECT_EQ(read_inventory(store_, "home", "nas"), nullptr);
  EXPECT_EQ(counter(), "1\n");

  const Inventory failed{t0, std::unexpected(std::string("offline")), true};
  seed(failed);
  // A failed listing has nothing to size and stays exactly as seeded.
  update_inventory(store_, "home", "nas", 5, 6);
  EXPECT_EQ(read(), failed);
  EXPECT_EQ(read_inventory_copy(store_, "home", "nas"), std::nullopt);

  merge_inventory_listing(store_, "home", "nas", snapshots({"aaaa"}), false);
  clock_->set(Timestamp{t1.seconds + 60, 0});
  // With the clock moved on, the measure must keep the listing's stamp `t1` while setting both
  // sizes and clearing the outdated flag.
  update_inventory(store_, "home", "nas", 5, 6);
  const Inventory measured = read();
  EXPECT_EQ(measured.listed, t1);
  EXPECT_EQ(measured.result->stored, 5u);
  EXPECT_EQ(measured.result->data, 6u);
  EXPECT_FALSE(measured.size_outdated);
  EXPECT_EQ(read_inventory_copy(store_, "home", "nas"), (InventoryCopy{"home", "nas", *measured.result}));
}

TEST_F(Inventories, UnreadableEntryCountsAsNoneAndAFailedMergeIsLogged) {
  // A row that does not parse reads as no entry, so the merge below treats the listing as a first
  // one and marks it outdated.
  sqlite("INSERT INTO inventories VALUES ('home', 'nas', '{\"listed\":1}');");
  EXPECT_EQ(read_inventory(store_, "home", "nas"), nullptr);
  merge_inventory_listing(store_, "home", "nas", snapshots({"aaaa"}), false);
  EXPECT_TRUE(read().size_outdated);

  Snapshot bad = snapshot("aaaa");
  bad.hostname = "\xff";
  // The ill-formed hostname cannot be stored. The merge logs one `ListingNotKept` event and the
  // earlier listing stays.
  merge_inventory_listing(store_, "home", "nas", {bad}, false);
  auto logged = events();
  ASSERT_EQ(logged.size(), 1u);
  const auto* event = std::get_if<log_event::ListingNotKept>(&logged[0]);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->repo, "nas");
  EXPECT_EQ(read().result->snapshots, snapshots({"aaaa"}));
}

}  // namespace
}  // namespace quarrytide
