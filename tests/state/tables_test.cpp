/*
 * Checks the typed tables of state/tables.hpp on an in-memory database: key order, range queries,
 * empty and absent keys, value round trips, and the errors from opening tables. The fixture's
 * write helper begins a write transaction, runs the body on it and commits. Reads then use a fresh
 * ReadTransaction on the same database.
 */
#include "state/tables.hpp"

#include <gtest/gtest.h>

#include "base/try.hpp"

namespace quarrytide {
namespace {

// Tables on an in-memory database: the order and typing rules do not depend on the file.
class Tables : public ::testing::Test {
 protected:
  // Each test gets a new in-memory database, so no table or row carries over between tests.
  void SetUp() override { database_ = QT_MUST(Database::open_memory()); }

  template <typename Body>
  void write(Body body) {
    // The body runs inside this transaction, and the commit after it must succeed for the test to
    // go on.
    auto transaction = QT_MUST(WriteTransaction::begin(*database_));
    body(transaction);
    ASSERT_TRUE(transaction.commit());
  }

  std::shared_ptr<Database> database_;
};

TEST_F(Tables, RunKeysFollowByteOrderThenNumbers) {
  write([](WriteTransaction& transaction) {
    auto runs = QT_MUST(open_runs_table(transaction));
    // Inserted out of order, a negative number included, so the stored order cannot be insertion
    // order.
    for (RunKey key : {RunKey{"b", -5}, RunKey{"ab", 1}, RunKey{"a", 10}, RunKey{"a", 9}}) {
      ASSERT_TRUE(runs.insert(key, key.first));
    }
  });
  auto transaction = QT_MUST(ReadTransaction::begin(*database_));
  auto runs = QT_MUST(open_runs_table(transaction));
  std::vector<RunKey> keys;
  for (auto& [key, value] : QT_MUST(runs.rows())) keys.push_back(key);
  // Within one text, numbers compare as numbers, so 9 comes before 10. The text decides first, so
  // both "a" keys come before "ab".
  EXPECT_EQ(keys, (std::vector<RunKey>{{"a", 9}, {"a", 10}, {"ab", 1}, {"b", -5}}));

  // The smallest and largest int64 paired with "a" bound every run of exactly that text and leave
  // out "ab".
  const RunKey first{"a", std::numeric_limits<std::int64_t>::min()};
  const RunKey last{"a", std::numeric_limits<std::int64_t>::max()};
  auto range = QT_MUST(runs.range(first, last));
  ASSERT_EQ(range.size(), 2u);
  // Backward with a limit of 1 returns the highest-numbered key in the range.
  auto newest = QT_MUST(runs.range(first, last, Direction::Backward, 1));
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].first.second, 10);
}

TEST_F(Tables, TextKeysAreBytesAndTheAbsentScopeComesFirst) {
  write([](WriteTransaction& transaction) {
    auto names = QT_MUST(open_keyed_text_table(transaction, "repo_ids"));
    for (const char* key : {"runs", "alpha", "run-1", "Zeta", "run"}) ASSERT_TRUE(names.insert(key, "id"));
    auto changes = QT_MUST(open_changes_table(transaction));
    ASSERT_TRUE(changes.insert(std::string("a"), 3));
    ASSERT_TRUE(changes.insert(std::string(""), 2));
    ASSERT_TRUE(changes.insert(std::nullopt, 1));
  });
  auto transaction = QT_MUST(ReadTransaction::begin(*database_));
  std::vector<std::string> names;
  for (auto& [key, value] : QT_MUST(QT_MUST(open_keyed_text_table(transaction, "repo_ids")).rows())) {
    names.push_back(key);
  }
  // Keys sort in byte order, so "Zeta" comes before "alpha", and "run-1" comes before "runs"
  // because '-' is a lower byte than 's'.
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "run", "run-1", "runs"}));
  auto changes = QT_MUST(QT_MUST(open_changes_table(transaction)).rows());
  ASSERT_EQ(changes.size(), 3u);
  // The absent key sorts before every text, the empty text included.
  EXPECT_EQ(changes[0], (ChangesTable::Row{std::nullopt, 1}));
  EXPECT_EQ(changes[1], (ChangesTable::Row{std::string(""), 2}));
}

TEST_F(Tables, EmptyKeyHoldsOneRowAndValuesRoundTrip) {
  write([](WriteTransaction& transaction) {
    auto ledger = QT_MUST(open_ledger_table(transaction));
    ASSERT_TRUE(ledger.insert(Empty{}, "first"));
    // With an empty key the table can hold only one row, so this second insert replaces the first.
    ASSERT_TRUE(ledger.insert(Empty{}, "second"));
    auto logins = QT_MUST(open_logins_table(transaction));
    ASSERT_TRUE(logins.insert("digest", {-1'700'000'000'000, "token"}));
    auto marks = QT_MUST(open_readable_from_table(transaction));
    // The largest uint64 must round-trip even though it lies outside the int64 range.
    ASSERT_TRUE(marks.insert("runs", std::numeric_limits<std::uint64_t>::max()));
    auto unfinished = QT_MUST(open_unfinished_table(transaction));
    ASSERT_TRUE(unfinished.insert({"a", 1}, Empty{}));
    // Removing a key that was never inserted reports false instead of an error.
    EXPECT_EQ(QT_MUST(unfinished.remove({"a", 2})), false);
  });
  auto transaction = QT_MUST(ReadTransaction::begin(*database_));
  auto ledger = QT_MUST(open_ledger_table(transaction));
  EXPECT_EQ(QT_MUST(ledger.rows()).size(), 1u);
  EXPECT_EQ(QT_MUST(ledger.get(Empty{})), std::optional<std::string>("second"));
  auto logins = QT_MUST(open_logins_table(transaction));
  EXPECT_EQ(QT_MUST(logins.get("digest")), (std::pair<std::int64_t, std::string>{-1'700'000'000'000, "token"}));
  auto marks = QT_MUST(open_readable_from_table(transaction));
  EXPECT_EQ(QT_MUST(marks.get("runs")), std::numeric_limits<std::uint64_t>::max());
  // Inserting through a read transaction fails.
  EXPECT_FALSE(ledger.insert(Empty{}, "read-only"));
}

TEST_F(Tables, OpensRefuseMissingRepeatedAndRetypedTables) {
  {
    auto transaction = QT_MUST(ReadTransaction::begin(*database_));
    // The fresh database has no tables, and a read transaction does not create one.
    auto missing = open_runs_table(transaction);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, StoreError::table_missing);
  }
  auto transaction = QT_MUST(WriteTransaction::begin(*database_));
  // The same open succeeds in a write transaction on that empty database.
  auto runs = QT_MUST(open_runs_table(transaction));
  // A table can be open only once in a transaction.
  auto again = open_runs_table(transaction);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, StoreError::table_already_open);
  // `notified` is a text -> text table; opened with pair keys it must fail.
  ASSERT_TRUE(open_keyed_text_table(transaction, "notified"));
  // Opening an existing table with a different key or value type is refused.
  auto retyped = open_pair_keyed_text_table(transaction, "notified");
  ASSERT_FALSE(retyped);
  EXPECT_EQ(retyped.error().code, StoreError::table_type_mismatch);
}

TEST_F(Tables, AbandonedTransactionLeavesNothing) {
  {
    auto transaction = QT_MUST(WriteTransaction::begin(*database_));
    ASSERT_TRUE(create_state_tables(transaction));
    ASSERT_TRUE(transaction.commit());
  }
  {
    auto transaction = QT_MUST(WriteTransaction::begin(*database_));
    auto ids = QT_MUST(open_run_ids_table(transaction));
    // This transaction is never committed, so leaving the block drops it, and that must discard
    // the insert.
    ASSERT_TRUE(ids.insert("a", 1));
  }
  auto transaction = QT_MUST(ReadTransaction::begin(*database_));
  EXPECT_TRUE(QT_MUST(QT_MUST(open_run_ids_table(transaction)).rows()).empty());
}

}  // namespace
}  // namespace quarrytide
