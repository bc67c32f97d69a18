/*
 * Checks how the ledger is kept in the state store's ledger table. A list of changes is applied to
 * the stored ledger and written back only when the result differs, and each write raises the
 * whole-store change counter by one. The tests cover an unreadable stored document set aside
 * before it is replaced, and two store handles sharing one file. They also cover refused step
 * keys, the subsets-setting helper, and a store whose table is gone.
 */
#include "state/ledger_store.hpp"

#include <gtest/gtest.h>

#include "state/ledger_document.hpp"
#include "state_fixture.hpp"

namespace quarrytide {
namespace {

using LedgerStore = StateFixture;

const Timestamp t0{1'772'330'413, 0};

// A store that has never counted a change has no whole-store entry, and that reads as 0.
std::uint64_t global_counter(const StateStore& store) {
  auto counters = read_change_counters(store).counters;
  auto found = counters.find(ChangeScope::whole_store());
  return found == counters.end() ? 0 : found->second;
}

std::expected<Ledger, StateError> apply(const StateStore& store, std::vector<LedgerChange> changes) {
  return apply_ledger_change(store, changes);
}

TEST_F(LedgerStore, OnlyAChangeThatMakesADifferenceIsWritten) {
  auto store = open_store();
  EXPECT_EQ(read_ledger(store), Ledger{});
  ASSERT_TRUE(apply(store, {StepUnscheduled{SnapshotStep{"home"}}}));
  ASSERT_TRUE(apply(store, {}));
  // The sqlite helper returns the shell's output, so a single count ends with a newline.
  EXPECT_EQ(sqlite("SELECT count(*) FROM ledger;"), "0\n");
  // Neither an unscheduling of a key that was never scheduled nor an empty list makes a
  // difference, so no row exists and the counter stays 0.
  EXPECT_EQ(global_counter(store), 0u);

  auto written = apply(store, {StepsScheduled{{SnapshotStep{"home"}}, t0}});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->scheduled.at(SnapshotStep{"home"}), t0);
  EXPECT_EQ(global_counter(store), 1u);
  // Column v0 holds exactly the text the document writer produces for the returned ledger.
  EXPECT_EQ(sqlite("SELECT v0 FROM ledger;"), write_ledger_document(*written) + "\n");

  // Scheduling the same key again keeps the first time: no difference, no write.
  ASSERT_TRUE(apply(store, {StepsScheduled{{SnapshotStep{"home"}}, Timestamp{t0.seconds + 60, 0}}}));
  EXPECT_EQ(global_counter(store), 1u);
  EXPECT_EQ(read_ledger(store), *written);
}

TEST_F(LedgerStore, UnreadableDocumentReadsEmptyAndIsKeptBeforeItIsReplaced) {
  auto store = open_store();
  sqlite("INSERT INTO ledger VALUES (0, '{\"not\":\"a ledger\"}');");
  // An unreadable row reads as an empty ledger without an error. Neither read_ledger nor
  // load_ledger logs anything for it.
  EXPECT_EQ(read_ledger(store), Ledger{});
  EXPECT_EQ(load_ledger(store), Ledger{});
  EXPECT_TRUE(events().empty());

  ASSERT_TRUE(apply(store, {RepositoryMissing{"nas", true}}));
  // The first write copies the old bytes unchanged to ledger.unreadable in the store's folder. It
  // logs one LedgerSetAside event naming that path, then stores the new ledger.
  EXPECT_EQ(file_bytes(folder_ / "ledger.unreadable"), "{\"not\":\"a ledger\"}");
  auto logged = events();
  ASSERT_EQ(logged.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<log_event::LedgerSetAside>(logged[0]));
  EXPECT_EQ(std::get<log_event::LedgerSetAside>(logged[0]).path, (folder_ / "ledger.unreadable").string());
  EXPECT_EQ(read_ledger(store)->missing, (std::set<std::string>{"nas"}));
}

TEST_F(LedgerStore, WriteAppliesTheChangesToWhatIsStoredAtThatMoment) {
  auto store = open_store();
  auto other = open_store();  // another holder of the same file, with its own cache
  ASSERT_TRUE(apply(store, {CopiesPending{"home", {"usb"}}}));
  ASSERT_TRUE(apply(other, {CopiesPending{"home", {"nas"}}}));
  // This handle's cache is stale after other's write, yet other's pending pair is kept. Each apply
  // works from what is stored when it writes, and the three writes raise the counter to 3.
  ASSERT_TRUE(apply(store, {RepositoryMissing{"nas", true}}));
  auto ledger = read_ledger(other);
  ASSERT_TRUE(ledger);
  EXPECT_EQ(ledger->pending, (std::set<CopyPair>{{"home", "nas"}, {"home", "usb"}}));
  EXPECT_EQ(ledger->missing, (std::set<std::string>{"nas"}));
  EXPECT_EQ(global_counter(store), 3u);
}

TEST_F(LedgerStore, StepKeyThatWouldNotReadBackIsRefused) {
  auto store = open_store();
  // One unstorable key refuses the whole list, so the RepositoryMissing in the same call is not
  // written either.
  auto refused = apply(store, {RepositoryMissing{"nas", true}, StepsScheduled{{SnapshotStep{"a/b"}}, t0}});
  ASSERT_FALSE(refused);
  const auto* error = refused.error().get<StateError::StepKeyNotKept>();
  ASSERT_NE(error, nullptr) << debug_text(refused.error());
  EXPECT_EQ(error->step, "snapshot:a/b");
  EXPECT_EQ(sqlite("SELECT count(*) FROM ledger;"), "0\n");
  // A slash in a copy's destination is storable, as it reads back through the first-slash split.
  EXPECT_TRUE(apply(store, {StepsScheduled{{CopyStep{"home", "usb/disk"}}, t0}}));
}

TEST_F(LedgerStore, SubsetsSettingReturnsTheSubsetTakenNow) {
  auto store = open_store();
  // With four subsets, the first call takes subset 1 and leaves next at 2, so the second call
  // takes 2.
  EXPECT_EQ(record_subsets_setting(store, "nas", 4), 1u);
  EXPECT_EQ(read_ledger(store)->checks.at("nas").next, 2u);
  EXPECT_EQ(record_subsets_setting(store, "nas", 4), 2u);

  EXPECT_EQ(record_subsets_setting(store, "usb", 1), 1u);
  const auto counter = global_counter(store);
  // With one subset, the rotation stays at next 1 and taken 1. The second call changes nothing, so
  // nothing is written and the counter does not move.
  EXPECT_EQ(record_subsets_setting(store, "usb", 1), 1u);
  EXPECT_EQ(global_counter(store), counter);
}

TEST_F(LedgerStore, StoreErrorsAreReturnedOrLoggedAsUnread) {
  StateStore store = open_store();
  // The replacement in-memory database has no tables, so every ledger access fails.
  store.database = QT_MUST(Database::open_memory());  // no tables
  auto ledger = read_ledger(store);
  ASSERT_FALSE(ledger);
  EXPECT_EQ(ledger.error().get<StateError::Store>()->error.code, StoreError::table_missing);
  // load_ledger turns the failure into an empty ledger and one StateUnread event, whereas
  // read_ledger returns the error.
  EXPECT_EQ(load_ledger(store), Ledger{});
  auto logged = events();
  ASSERT_EQ(logged.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<log_event::StateUnread>(logged[0]));
  EXPECT_EQ(std::get<log_event::StateUnread>(logged[0]).error, "table ledger does not exist");
  EXPECT_FALSE(apply(store, {RepositoryMissing{"nas", true}}));
}

}  // namespace
}  // namespace quarrytide
