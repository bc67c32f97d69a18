/*
 * Tests opening the state database in its folder. It checks how a new folder gets private modes
 * and its thirteen tables, how wider modes are narrowed and links refused, and how the stored
 * marks and table key types are checked. Other tests damage or replace the file through the
 * sqlite3 shell and raw writes. They check what is set aside as state.unreadable, which rows are
 * carried over to the new file, what is logged, and when another holder keeps the file in place.
 * The last tests cover choosing the state folder and the wording of a stopped error.
 */
#include "state/state_store.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "state/run_locks.hpp"
#include "state/run_rows.hpp"
#include "state/state_dir.hpp"
#include "state/state_notice.hpp"
#include "state_fixture.hpp"
#include "support/fake_platform.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

using StateOpen = StateFixture;

// Keeps only the permission, set-id and sticky bits, so the file-type bits do not affect
// comparisons.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST_F(StateOpen, NewFolderGetsTheThirteenTablesAndTheMarksPrivately) {
  // The state folder sits two levels below a missing parent, and the open creates both.
  folder_ = root_ / "missing" / "state";
  { auto store = open_store(); }
  // The parent created along the way is private too.
  EXPECT_EQ(mode_of(root_ / "missing"), 0700u);
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(folder_ / "locks"), 0700u);
  EXPECT_EQ(mode_of(state_path()), 0600u);
  EXPECT_EQ(sqlite("SELECT name FROM store_tables ORDER BY name;"),
            "changes\nhooked_paths\ninventories\nledger\nlogin_codes\nlogins\nnotified\nreadable_from\nrepo_ids\nrun_ids\nruns\n"
            "state_notice\nunfinished\n");
  // readable_from holds one mark per area, and a new file gets ledger 0, logs 0 and runs 2.
  EXPECT_EQ(sqlite("SELECT k0, v0 FROM readable_from ORDER BY k0;"), "ledger|0\nlogs|0\nruns|2\n");
  // Nothing is logged for a new file.
  EXPECT_TRUE(events().empty());
}

TEST_F(StateOpen, WiderFolderFileLogAndJournalAreNarrowedAndLinksRefused) {
  { auto store = open_store(); }
  // Wider modes are put on the folder, the file, and empty journal, WAL and shared-memory files
  // beside it.
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(state_path().c_str(), 0644), 0);
  const std::filesystem::path journal = state_path().string() + "-journal";
  write_file(journal, "");
  ASSERT_EQ(::chmod(journal.c_str(), 0644), 0);
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path companion = state_path().string() + suffix;
    write_file(companion, "");
    ASSERT_EQ(::chmod(companion.c_str(), 0644), 0);
  }
  {
    // The open narrows each of them back, to 0700 for the folder and 0600 for the files.
    auto store = open_store();
    // The log and its index live as long as the store is open.
    EXPECT_EQ(mode_of(state_path().string() + "-wal"), 0600u);
    EXPECT_EQ(mode_of(state_path().string() + "-shm"), 0600u);
  }
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(state_path()), 0600u);
  // The journal may be gone after the open, so its mode is checked only if it is still there.
  if (std::filesystem::exists(journal)) {
    EXPECT_EQ(mode_of(journal), 0600u);
  }

  // Nor is one in place of the log.
  const auto log_target = root_ / "elsewhere-wal";
  write_file(log_target, "");
  std::filesystem::remove(state_path().string() + "-wal");
  // When the WAL is a link to a file elsewhere, the open fails with CannotOpen and nothing is
  // written through the link.
  std::filesystem::create_symlink(log_target, state_path().string() + "-wal");
  auto linked_log = open_state_database(folder_);
  ASSERT_FALSE(linked_log);
  EXPECT_TRUE(linked_log.error().is<StateError::CannotOpen>()) << debug_text(linked_log.error());
  EXPECT_EQ(file_bytes(log_target), "");
  std::filesystem::remove(state_path().string() + "-wal");

  // A link planted in place of the file is not followed.
  const auto target = root_ / "elsewhere";
  std::filesystem::rename(state_path(), target);
  // When the state file itself is a link, the open fails and does not chmod the target, which
  // keeps 0644.
  std::filesystem::create_symlink(target, state_path());
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  auto linked = open_state_database(folder_);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().is<StateError::CannotOpen>()) << debug_text(linked.error());
  EXPECT_EQ(mode_of(target), 0644u);
}

TEST_F(StateOpen, ReopeningKeepsRowsAndRaisesALowerMark) {
  { auto store = open_store(); }
  // From outside, the runs mark is lowered to 1 and a run_ids row is added.
  sqlite("UPDATE readable_from SET v0 = 1 WHERE k0 = 'runs'; INSERT INTO run_ids VALUES ('home', 42);");
  { auto store = open_store(); }
  // Reopening raises runs back to 2 and keeps the row.
  EXPECT_EQ(sqlite("SELECT k0, v0 FROM readable_from ORDER BY k0;"), "ledger|0\nlogs|0\nruns|2\n");
  EXPECT_EQ(sqlite("SELECT k0, v0 FROM run_ids;"), "home|42\n");
}

TEST_F(StateOpen, NewerMarkFailsAndLeavesTheFileByteForByte) {
  struct Case {
    const char* label;
    const char* sql;
  };
  const Case cases[] = {
      {"runs 3", "UPDATE readable_from SET v0 = 3 WHERE k0 = 'runs';"},
      {"ledger 1", "UPDATE readable_from SET v0 = 1 WHERE k0 = 'ledger';"},
      // The earlier marks are compared (and, in the abandoned transaction, raised) first.
      {"logs 1 after a low runs", "UPDATE readable_from SET v0 = 1 WHERE k0 IN ('logs', 'runs');"},
  };
  // The folder is rebuilt for each case, so one case's changes do not carry into the next.
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder_);
    { auto store = open_store(); }
    sqlite(c.sql);
    const std::string before = file_bytes(state_path());
    auto store = open_state_database(folder_);
    ASSERT_FALSE(store) << c.label;
    ASSERT_TRUE(store.error().is<StateError::Newer>()) << c.label << ": " << debug_text(store.error());
    EXPECT_EQ(store.error().get<StateError::Newer>()->path, state_path().string()) << c.label;
    // The file's bytes are compared whole: the failed open must leave no write behind.
    EXPECT_EQ(file_bytes(state_path()), before) << c.label;
  }
}

TEST_F(StateOpen, TableWithOtherKeyTypeFailsTheOpen) {
  { auto store = open_store(); }
  // store_tables records each table's key type. When the recorded type of runs differs, the open
  // fails with table_type_mismatch and the message names the table.
  sqlite("UPDATE store_tables SET key_type = 'pair(text, u64)' WHERE name = 'runs';");
  auto store = open_state_database(folder_);
  ASSERT_FALSE(store);
  const auto* error = store.error().get<StateError::Store>();
  ASSERT_NE(error, nullptr) << debug_text(store.error());
  EXPECT_EQ(error->error.code, StoreError::table_type_mismatch);
  EXPECT_NE(error->error.message.find("runs"), std::string::npos);
}

TEST_F(StateOpen, MissingTablesAreAddedAndOthersKeepTheirRows) {
  { auto store = open_store(); }
  // From outside, logins and its registry row are dropped and a run_ids row is added.
  sqlite("DROP TABLE logins; DELETE FROM store_tables WHERE name = 'logins'; INSERT INTO run_ids VALUES ('a', 7);");
  { auto store = open_store(); }
  // The open re-creates logins empty and lists it again, 13 tables in all, while run_ids keeps its
  // row.
  EXPECT_EQ(sqlite("SELECT count(*) FROM store_tables;"), "13\n");
  EXPECT_EQ(sqlite("SELECT count(*) FROM logins;"), "0\n");
  EXPECT_EQ(sqlite("SELECT v0 FROM run_ids;"), "7\n");
}

TEST_F(StateOpen, UnreadableFileIsSetAsideWithItsJournal) {
  std::filesystem::create_directories(folder_);
  // The text is long enough to cover a database header, so the file fails as a database and not
  // merely as a short file.
  write_file(state_path(), "this is no database, and it is long enough to have a header of its own......");
  // A journal whose first byte is zero is not rolled back (nor deleted) by the store's open.
  const std::string journal = std::string(1, '\0') + "a journal of the unreadable file";
  write_file(folder_ / "state-journal", journal);
  // These files are left from an earlier set-aside copy and must not pair with the new copy.
  write_file(folder_ / "state.unreadable-journal", "left by an earlier copy");
  write_file(folder_ / "state.unreadable-shm", "left by an earlier copy");

  auto store = open_store();
  ASSERT_TRUE(store.database);
  EXPECT_EQ(file_bytes(folder_ / "state.unreadable").substr(0, 10), "this is no");
  // The zero-led journal moves with the file as state.unreadable-journal, replacing the stale one,
  // and the stale shared-memory file is removed.
  EXPECT_EQ(file_bytes(folder_ / "state.unreadable-journal"), journal);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "state.unreadable-shm"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "state-journal"));
  // A new database with all 13 tables takes the file's place.
  EXPECT_EQ(sqlite("SELECT count(*) FROM store_tables;"), "13\n");
  // Nothing of it was read: the notice names the copy, with nothing carried.
  EXPECT_EQ(read_state_notice(store), (StateNotice{(folder_ / "state.unreadable").string(), 0, false}));
  auto logged = events();
  // A single StateAfresh event names the original path and carries a non-empty error.
  ASSERT_EQ(logged.size(), 1u);
  const auto* afresh = std::get_if<log_event::StateAfresh>(&logged[0]);
  ASSERT_NE(afresh, nullptr);
  EXPECT_EQ(afresh->path, state_path().string());
  EXPECT_FALSE(afresh->error.empty());
}

TEST_F(StateOpen, ADamagedPageIsFoundAtAServerStartOrAfterAnUncleanEndAndWhatCanBeReadIsCarriedOver) {
  struct Case {
    const char* label;
    StateCheck check;
    bool run_left;  // an unfinished run whose process ended
    bool checked;
  };
  // Always checks on every open. AfterUncleanEnd checks only when the unfinished table holds a
  // run, as run_left sets up, and the third case shows no check without one.
  const Case cases[] = {{"a server start", StateCheck::Always, false, true},
                        {"a command after an unclean end", StateCheck::AfterUncleanEnd, true, true},
                        {"a command after a clean end", StateCheck::AfterUncleanEnd, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(folder_);
    { auto store = open_store(); }
    // Enough runs to fill many pages, a ledger and a run id; then garbage over a page in the middle.
    sqlite("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
           "INSERT INTO runs SELECT 'home', i, '{\"run\":' || i || ',\"pad\":\"' || hex(zeroblob(500)) || '\"}' FROM n;"
           "INSERT INTO ledger VALUES (0, '{\"kept\":true}');" +
           std::string(c.run_left ? "INSERT INTO unfinished VALUES ('home', 400, 0);" : ""));
    // Pages are 4096 bytes, and the garbage lands on the page at half the file's page count.
    const auto pages = std::filesystem::file_size(state_path()) / 4096;
    {
      std::fstream file(state_path(), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(pages / 2 * 4096));
      const std::string garbage(4096, '\x5a');
      file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const auto before = events().size();
    {
      // The damaged file still opens, and the check mode decides whether damage is looked for.
      auto store = open_state_database(folder_, c.check);
      ASSERT_TRUE(store) << debug_text(store.error());
    }
    const auto all = events();
    const auto logged = std::vector<LogEvent>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (!c.checked) {
      // Without a check, nothing is logged and no copy is set aside.
      EXPECT_TRUE(logged.empty());
      EXPECT_FALSE(std::filesystem::exists(folder_ / "state.unreadable"));
      continue;
    }
    // A single StateDamaged event names the copy and reports whether the ledger was carried and
    // how many runs were.
    ASSERT_EQ(logged.size(), 1u) << "said once";
    const auto* damaged = std::get_if<log_event::StateDamaged>(&logged[0]);
    ASSERT_NE(damaged, nullptr);
    EXPECT_EQ(damaged->aside, (folder_ / "state.unreadable").string());
    EXPECT_TRUE(damaged->ledger);
    // Whichever page was hit, the runs around it are read from both ends.
    EXPECT_GT(damaged->runs, 0u);
    EXPECT_LE(damaged->runs, 400u);
    EXPECT_TRUE(std::filesystem::exists(folder_ / "state.unreadable"));
    // The new file passes quick_check and holds exactly the number of runs counted in the event.
    EXPECT_EQ(sqlite("PRAGMA quick_check;"), "ok\n");
    EXPECT_EQ(sqlite("SELECT count(*) FROM runs;"), std::to_string(damaged->runs) + "\n");
    EXPECT_EQ(sqlite("SELECT v0 FROM ledger;"), "{\"kept\":true}\n");
    // The next id for home is one past the highest run id carried over.
    EXPECT_EQ(sqlite("SELECT v0 FROM run_ids WHERE k0 = 'home';"),
              sqlite("SELECT max(k1) + 1 FROM runs;")) << "new runs get ids above the runs carried";
    // The new file is sound: the next open finds nothing to say, and its notice stays until dismissed.
    {
      auto store = open_state_database(folder_, StateCheck::Always);
      ASSERT_TRUE(store) << debug_text(store.error());
      EXPECT_EQ(read_state_notice(*store), (StateNotice{damaged->aside, damaged->runs, true}));
      // Dismissing returns true the first time and false once the notice is gone.
      EXPECT_EQ(dismiss_state_notice(*store), true);
      EXPECT_EQ(dismiss_state_notice(*store), false);
      EXPECT_EQ(read_state_notice(*store), std::nullopt);
    }
    // The reopen with Always adds no event.
    EXPECT_EQ(events().size(), before + 1);
  }
}

class StateDamage : public StateFixture {
 protected:
  // Runs of `home` enough to fill many pages of a tree three levels deep, and a ledger.
  void fill_runs(int runs) {
    // Each row's text embeds its own id and 300 zero bytes as 600 hex digits, so any row can be
    // checked against its key later.
    sqlite("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(runs) +
           ") INSERT INTO runs SELECT 'home', i, '{\"run\":' || i || ',\"pad\":\"' || hex(zeroblob(300)) || "
           "'\"}' FROM n; INSERT INTO ledger VALUES (0, '{\"kept\":true}');");
  }

  // Garbage over the page, and how many rows it held.
  int damage_page(const std::string& page) {
    // dbstat's ncell gives the number of cells on the page, read before the page is overwritten.
    const int held = std::stoi(sqlite("SELECT ncell FROM dbstat WHERE pageno = " + page + ";"));
    overwrite_page(std::stoll(page));
    return held;
  }

  void overwrite_page(long long page) {
    std::fstream file(state_path(), std::ios::in | std::ios::out | std::ios::binary);
    // sqlite numbers pages from 1, so page n starts at byte (n - 1) * 4096.
    file.seekp(static_cast<std::streamoff>(page - 1) * 4096);
    const std::string garbage(4096, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
};

TEST_F(StateDamage, APageOfATableLosesOnlyTheRowsItHeldWhereverItStands) {
  constexpr int runs = 2000;
  // Each query picks a page from dbstat: the runs root, the first inner page below it by path, or
  // the leaf halfway through the leaves.
  const struct {
    const char* label;
    std::string page;  // chosen with dbstat
  } cases[] = {
      {"the root", "SELECT rootpage FROM sqlite_schema WHERE name = 'runs';"},
      {"an inner page below the root",
       "SELECT pageno FROM dbstat WHERE name = 'runs' AND pagetype = 'internal' AND path <> '/' ORDER BY path LIMIT 1;"},
      {"a leaf in the middle",
       "SELECT pageno FROM dbstat WHERE name = 'runs' AND pagetype = 'leaf' ORDER BY path LIMIT 1 OFFSET "
       "(SELECT count(*) / 2 FROM dbstat WHERE name = 'runs' AND pagetype = 'leaf');"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(folder_);
    { auto store = open_store(); }
    fill_runs(runs);
    const std::string page = sqlite(c.page);
    ASSERT_FALSE(page.empty());
    // An inner page below the root holds rows itself, and every row below it is kept.
    const int held = damage_page(page);
    const auto before = events().size();
    {
      auto store = open_state_database(folder_, StateCheck::Always);
      ASSERT_TRUE(store) << debug_text(store.error());
    }
    const auto all = events();
    ASSERT_EQ(all.size(), before + 1);
    const auto* damaged = std::get_if<log_event::StateDamaged>(&all.back());
    ASSERT_NE(damaged, nullptr);
    // Exactly the cells of the damaged page are lost, wherever that page sits.
    EXPECT_EQ(damaged->runs, static_cast<std::uint64_t>(runs - held));
    // The error must fit on one line.
    EXPECT_EQ(damaged->error.find('\n'), std::string::npos) << "one line: " << damaged->error;
    // Every row carried over still has its own intact text and a distinct key.
    EXPECT_EQ(sqlite("SELECT count(*), count(DISTINCT k1) FROM runs WHERE v0 = '{\"run\":' || k1 || ',\"pad\":\"' || "
                     "hex(zeroblob(300)) || '\"}';"),
              std::to_string(runs - held) + "|" + std::to_string(runs - held) + "\n");
  }
}

TEST_F(StateDamage, MetByAnOperationItIsSetAsideOnceTheFileIsFreeAndTheOperationGoesOn) {
  { auto store = open_store(); }
  fill_runs(400);
  // The runs root is damaged, yet the open below succeeds because a command's default check does
  // not look for damage.
  const int held = damage_page(sqlite("SELECT rootpage FROM sqlite_schema WHERE name = 'runs';"));
  // A command's open looks for damage only after an unclean end.
  auto store = open_store();
  const auto read_all = [&] {
    return read_state(store, [](ReadTransaction& transaction) -> std::expected<std::size_t, StateError> {
      auto table = QT_TRY(open_runs_table(transaction));
      return QT_TRY(table.rows()).size();
    });
  };
  const auto before = events().size();
  {
    // While another holder has the file open it stays, said once.
    auto other = open_store();
    // Both attempts fail as damage, but StateDamagedInUse is logged only once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto read = read_all();
      ASSERT_FALSE(read);
      EXPECT_TRUE(state_damage(read.error())) << debug_text(read.error());
    }
    const auto all = events();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_TRUE(std::holds_alternative<log_event::StateDamagedInUse>(all.back()));
  }
  // The next operation finds the file free: it is set aside, and the operation reads the new one.
  auto read = read_all();
  ASSERT_TRUE(read) << debug_text(read.error());
  // The set-aside happens inside the operation, which then reads the rows carried over.
  EXPECT_EQ(*read, static_cast<std::size_t>(400 - held));
  const auto all = events();
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_TRUE(std::holds_alternative<log_event::StateDamaged>(all.back()));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "state.unreadable"));
  // A further read works on the new file and logs nothing more.
  ASSERT_EQ(read_all(), static_cast<std::size_t>(400 - held));
  EXPECT_EQ(events().size(), before + 2);
}

TEST_F(StateDamage, AHolderWhoseDamagedFileAnotherSetAsideGoesOnWithTheNewFile) {
  { auto store = open_store(); }
  fill_runs(400);
  damage_page(sqlite("SELECT rootpage FROM sqlite_schema WHERE name = 'runs';"));
  auto store = open_store();
  const auto read_all = [&] {
    return read_state(store, [](ReadTransaction& transaction) -> std::expected<std::size_t, StateError> {
      auto table = QT_TRY(open_runs_table(transaction));
      return QT_TRY(table.rows()).size();
    });
  };
  auto other = open_store();
  // The other holder keeps the damaged file in use, so this read fails and the file stays.
  ASSERT_FALSE(read_all()) << "in use by the other holder: the damaged file stays";
  // The other holder sets the file aside (as it can in the moment a failed attempt of this one
  // lets go of the lock) and goes on with a new file.
  for (const std::string suffix : {"", "-wal"}) {
    if (std::filesystem::exists(state_path().string() + suffix)) {
      std::filesystem::rename(state_path().string() + suffix, (folder_ / "state.unreadable").string() + suffix);
    }
  }
  std::filesystem::remove(state_path().string() + "-shm");
  other = open_store();
  auto read = read_all();
  ASSERT_TRUE(read) << debug_text(read.error());
  // This holder's next read goes to the new, empty file.
  EXPECT_EQ(*read, 0u);
}

TEST_F(StateDamage, ARunRegisteredOnADamagedFileIsRegisteredOnTheNewOneWithItsWholeRequest) {
  { auto store = open_store(); }
  // The last leaf of the runs is nearly full and the free pages' list is damaged: the first
  // attempt takes its run id and its run lock and hands its request on, and meets the damage only
  // when the run's row needs a new page.
  sqlite("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9) INSERT INTO runs SELECT "
         "'home', i, '{\"run\":' || i || ',\"pad\":\"' || hex(zeroblob(200)) || '\"}' FROM n;"
         "CREATE TABLE spare(x); INSERT INTO spare VALUES (zeroblob(40000)); DROP TABLE spare;");
  // Bytes 32 to 35 of a SQLite header hold the number of the first free-list trunk page,
  // big-endian, and that page is the one overwritten.
  std::string trunk(4, '\0');
  std::ifstream(state_path(), std::ios::binary).seekg(32).read(trunk.data(), 4);
  const auto byte = [&](int at) { return static_cast<unsigned char>(trunk[static_cast<std::size_t>(at)]); };
  overwrite_page(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
  auto store = open_store();
  request::Restore restore;
  restore.options.to = std::filesystem::path("/srv/restored");
  // register_run meets the damage when writing the row, sets the file aside and registers again on
  // the new file, keeping the request.
  auto guard = register_run(store, "home", restore, Trigger::Cli);
  ASSERT_TRUE(guard) << debug_text(guard.error());
  EXPECT_TRUE(std::filesystem::exists(folder_ / "state.unreadable"));
  const auto* stored = std::get_if<request::Restore>(&guard->request);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->options.to, std::filesystem::path("/srv/restored"));
  // The new file holds the 9 rows carried over plus the new run, and only the new run is
  // unfinished.
  EXPECT_EQ(sqlite("SELECT count(*) FROM runs; SELECT count(*) FROM unfinished;"), "10\n1\n");
  EXPECT_TRUE(is_resource_locked(store, guard->record));
  std::size_t run_locks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "locks")) {
    if (entry.path().filename().string().starts_with("run-home-")) ++run_locks;
  }
  // Only one run lock file for home is left after the retry.
  EXPECT_EQ(run_locks, 1u) << "the first attempt's run lock is gone";
  drop_run_guard(std::move(*guard));
}

TEST_F(StateOpen, SecondUnreadableFileReplacesTheEarlierCopy) {
  std::filesystem::create_directories(folder_);
  // 600 bytes of "x" are no database, so the first open sets them aside.
  write_file(state_path(), std::string(600, 'x'));
  { auto store = open_store(); }
  write_file(state_path(), std::string(600, 'y'));
  write_file(folder_ / "state.unreadable-journal", "stale");
  { auto store = open_store(); }
  // The second unreadable file overwrites the first copy.
  EXPECT_EQ(file_bytes(folder_ / "state.unreadable"), std::string(600, 'y'));
  // A journal of the earlier copy must not pair with this one.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "state.unreadable-journal"));
}

TEST_F(StateOpen, UnreadableFileStaysWhileAnotherHolderHasItOpen) {
  auto first = open_store();
  ASSERT_TRUE(first.database);
  // Another process overwrites the file under the open holder, once everything of its log is in
  // it: no second holder may replace it.
  sqlite("PRAGMA wal_checkpoint(TRUNCATE);");
  write_file(state_path(), std::string(600, 'z'));
  // With the first store still open, the second open fails instead of setting the file aside, and
  // logs nothing.
  auto second = open_state_database(folder_);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is<StateError::CannotOpen>()) << debug_text(second.error());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "state.unreadable"));
  EXPECT_TRUE(events().empty());
}

TEST_F(StateOpen, UnopenableFileIsCannotOpen) {
  // A directory in the file's place cannot be opened as a database.
  std::filesystem::create_directories(folder_ / state_file_name);  // a folder where the file should be
  auto store = open_state_database(folder_);
  ASSERT_FALSE(store);
  const auto* error = store.error().get<StateError::CannotOpen>();
  ASSERT_NE(error, nullptr) << debug_text(store.error());
  EXPECT_EQ(error->path, state_path().string());
  // The chain form adds the store's own message after the error's text.
  EXPECT_EQ(to_long_text(store.error()), to_text(store.error()) + ": " + error->source.message);
}

TEST(StateDir, FollowsTheSettingRootAndTheUsersFolders) {
  ScopedEnvironment environment;
  FakePlatform platform;
  platform.home = "/home/u";
  platform.user_state = "/home/u/.local/state";
  platform.machine_state = "/var/lib";

  // QUARRYTIDE_STATE_DIR wins even when elevated.
  environment.set("QUARRYTIDE_STATE_DIR", "/srv/state");
  platform.elevated = true;
  EXPECT_EQ(state_dir(platform), std::filesystem::path("/srv/state"));

  environment.set("QUARRYTIDE_STATE_DIR", "  ");  // blank counts as unset
  // Elevated with no setting, the folder is machine_state/quarrytide/state.
  EXPECT_EQ(state_dir(platform), std::filesystem::path("/var/lib/quarrytide/state"));

  environment.unset("QUARRYTIDE_STATE_DIR");
  platform.elevated = false;
  // When not elevated, the folder is user_state/quarrytide/state.
  EXPECT_EQ(state_dir(platform), std::filesystem::path("/home/u/.local/state/quarrytide/state"));

  // Without a home folder no path is given, even though user_state is still set.
  platform.home.reset();
  auto none = state_dir(platform);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is<StateError::NoHomeFolder>());
  EXPECT_EQ(to_text(none.error()), "could not locate home directory");
}

TEST(StateErrorText, StoppedNamesHowItStopped) {
  // debug_text names the variant and its field, while to_text words the error according to its
  // reason.
  EXPECT_EQ(debug_text(StateError::Stopped{StopReason::Interrupted}), "Stopped { stop: Interrupted }");
  EXPECT_EQ(to_text(StateError::Stopped{StopReason::Interrupted}), "interrupted while waiting");
  EXPECT_EQ(to_text(StateError::Stopped{StopReason::Cancelled}), "cancelled while waiting");
}

}  // namespace
}  // namespace quarrytide
