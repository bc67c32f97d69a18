/*
 * Tests the small tables the state store keeps for login sessions, one-time login codes,
 * repository ids and hooked paths. A ManualClock placed in the store fixes the current time, so
 * expiry is checked against known values. Expiries are stored as milliseconds, and recording a new
 * session or code prunes expired rows, while lookups leave them in place. Each test also checks
 * that these writes add no rows to the changes table.
 */
#include "state/logins.hpp"

#include <gtest/gtest.h>

#include "state/repo_facts.hpp"
#include "state_fixture.hpp"
#include "support/manual_clock.hpp"

namespace quarrytide {
namespace {

// 1772330413.5 seconds, which the tables store as 1772330413500 milliseconds.
const Timestamp now{1'772'330'413, 500'000'000};

class SmallTables : public StateFixture {
 protected:
  // The store reads time from the shared ManualClock, so a test moves time by advancing or setting
  // that clock.
  StateStore open_with_clock() {
    auto store = open_store();
    store.clock = clock_;
    return store;
  }
  // Counts the rows in the changes table; every test expects none, so these tables are written
  // without recording a change.
  std::string counters() { return sqlite("SELECT count(*) FROM changes;"); }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(now);
};

TEST_F(SmallTables, SessionIsLiveOnlyStrictlyBeforeItsExpiryAndExpiredOnesGoAtTheNextLogin) {
  auto store = open_with_clock();
  ASSERT_TRUE(record_login_session(store, "one-ms-later", now + std::chrono::milliseconds(1), "token"));
  EXPECT_EQ(sqlite("SELECT k0, v0, v1 FROM logins;"), "one-ms-later|1772330413501|token\n");
  // These rows are inserted directly: one expires exactly at now, the other 10.5 seconds before
  // it.
  sqlite("INSERT INTO logins VALUES ('at-now', 1772330413500, 'token'), ('earlier', 1772330403000, 'token');");
  // An expiry equal to now is already over; one millisecond later is still live.
  EXPECT_EQ(find_login_session(store, "at-now"), std::nullopt);
  EXPECT_EQ(find_login_session(store, "one-ms-later"), "token");
  EXPECT_EQ(find_login_session(store, "missing"), std::nullopt);
  // Lookups leave expired records in place; the next login prunes them.
  EXPECT_EQ(sqlite("SELECT k0 FROM logins ORDER BY k0;"), "at-now\nearlier\none-ms-later\n");

  // now.seconds + 31,536,000 with zero nanoseconds is stored as 1803866413000 ms. Recording it
  // prunes at-now and earlier but keeps one-ms-later.
  ASSERT_TRUE(record_login_session(store, "new", Timestamp{now.seconds + 31'536'000, 0}, "other"));
  EXPECT_EQ(sqlite("SELECT k0, v0, v1 FROM logins ORDER BY k0;"),
            "new|1803866413000|other\none-ms-later|1772330413501|token\n");

  // The same digest again replaces expiry and token digest.
  ASSERT_TRUE(record_login_session(store, "new", Timestamp{now.seconds + 60, 0}, "third"));
  EXPECT_EQ(sqlite("SELECT v0, v1 FROM logins WHERE k0 = 'new';"), "1772330473000|third\n");

  ASSERT_TRUE(remove_login_session(store, "new"));
  // Removing a digest that was never recorded still succeeds.
  ASSERT_TRUE(remove_login_session(store, "never-there"));
  EXPECT_EQ(sqlite("SELECT k0 FROM logins;"), "one-ms-later\n");
  EXPECT_EQ(counters(), "0\n");
}

TEST_F(SmallTables, LoginCodeIsTakenOnceAndOnlyBeforeItsExpiry) {
  auto store = open_with_clock();
  ASSERT_TRUE(record_login_code(store, "live", now + std::chrono::minutes(2)));
  ASSERT_TRUE(record_login_code(store, "expiring", now + std::chrono::milliseconds(1)));
  // Taking a code removes it, so a second take of the same code fails.
  EXPECT_EQ(take_login_code(store, "live"), true);
  EXPECT_EQ(take_login_code(store, "live"), false);
  EXPECT_EQ(take_login_code(store, "never-kept"), false);

  // Advancing 1 ms puts the clock exactly at the expiry of "expiring", which no longer counts as
  // live.
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(take_login_code(store, "expiring"), false);
  // A code taken too late is gone all the same, and a new code prunes the expired ones.
  ASSERT_TRUE(record_login_code(store, "old", now + std::chrono::milliseconds(1)));
  // "old" was already expired when recorded, since its expiry equals the clock, so recording "new"
  // prunes it.
  ASSERT_TRUE(record_login_code(store, "new", now + std::chrono::minutes(2)));
  EXPECT_EQ(sqlite("SELECT k0 FROM login_codes;"), "new\n");
  // Codes and sessions are kept apart: a code is never a session.
  EXPECT_EQ(find_login_session(store, "new"), std::nullopt);
  EXPECT_EQ(counters(), "0\n");
}

TEST_F(SmallTables, StoredExpiryOutsideTheTimestampRangeReadsAsTheEpoch) {
  auto store = open_with_clock();
  // The clock sits one second before 253402207200000 ms, which still reads as an expiry. One
  // millisecond more is out of range and reads as the epoch, which is long past.
  clock_->set(Timestamp{253'402'207'199, 0});
  sqlite("INSERT INTO logins VALUES ('past-range', 253402207200001, 't'), ('at-range', 253402207200000, 't');");
  EXPECT_EQ(find_login_session(store, "past-range"), std::nullopt);
  EXPECT_EQ(find_login_session(store, "at-range"), "t");
  // Negative milliseconds split toward zero: -1500 gives -1 second and -500,000,000 nanoseconds.
  EXPECT_EQ(expiry_from_milliseconds(-1500), (Timestamp{-1, -500'000'000}));
}

TEST_F(SmallTables, RepositoryIdsAreRecordedReplacedAndRemoved) {
  auto store = open_with_clock();
  EXPECT_EQ(read_repo_ids(store, "/srv/repo"), std::nullopt);
  // Clearing an id that was never recorded succeeds; a later id replaces an earlier one, and
  // nullopt removes it.
  ASSERT_TRUE(record_repo_id(store, "/srv/repo", std::nullopt));
  ASSERT_TRUE(record_repo_id(store, "/srv/repo", "aaaa"));
  ASSERT_TRUE(record_repo_id(store, "/srv/repo", "bbbb"));
  EXPECT_EQ(read_repo_ids(store, "/srv/repo"), "bbbb");
  ASSERT_TRUE(record_repo_id(store, "/srv/repo", std::nullopt));
  EXPECT_EQ(read_repo_ids(store, "/srv/repo"), std::nullopt);
  EXPECT_EQ(counters(), "0\n");
}

TEST_F(SmallTables, HookedPathsAreKeyedByCollectionAndTheConfiguredListInItsOrder) {
  auto store = open_with_clock();
  const std::vector<std::string> windows{"C:\\Data"};
  // JSON escapes the backslash, so the 7-character path becomes 12 characters once the doubled
  // backslash, quotes and brackets are counted.
  EXPECT_EQ(write_path_list(windows), "[\"C:\\\\Data\"]");
  EXPECT_EQ(write_path_list(windows)->size(), 12u);

  const std::vector<std::string> ab{"D:\\a", "D:\\b"}, ba{"D:\\b", "D:\\a"}, recorded{"/mnt/x", "/mnt/y"};
  ASSERT_TRUE(record_hooked_paths(store, "home", ab, recorded));
  // The configured list, written as JSON in its given order, is part of the key along with the
  // collection: ab and ba are different keys, and "work" misses.
  EXPECT_EQ(read_hooked_paths(store, "home", ab), recorded);
  EXPECT_EQ(read_hooked_paths(store, "home", ba), std::nullopt);
  EXPECT_EQ(read_hooked_paths(store, "work", ab), std::nullopt);
  EXPECT_EQ(counters(), "0\n");

  const std::vector<std::string> mnt{"/mnt"};
  const std::string key = *write_path_list(mnt);
  struct Case {
    std::string stored;
    std::optional<std::vector<std::string>> read;
  } cases[] = {
      {"[\"E:\\\\mnt\"]  \n", std::vector<std::string>{"E:\\mnt"}},
      {"[\"E:\\\\mnt\"] x", std::nullopt},
      {"{\"a\":1}", std::nullopt},
      {"[1]", std::nullopt},
  };
  // These stored values are written directly. Trailing whitespace is accepted, while trailing
  // text, a JSON object or a non-string element reads as absent.
  for (const auto& c : cases) {
    sqlite("INSERT OR REPLACE INTO hooked_paths VALUES ('home', '" + key + "', '" + c.stored + "');");
    EXPECT_EQ(read_hooked_paths(store, "home", mnt), c.read) << c.stored;
  }
  const std::vector<std::string> not_text{std::string("\xff")};
  // A configured path that is not UTF-8 cannot be written as a key, so the record is refused.
  EXPECT_FALSE(record_hooked_paths(store, "home", not_text, mnt));
}

}  // namespace
}  // namespace quarrytide
