/*
 * Tests opening the state database for a dry run. Writes must go to a throwaway copy, or to a
 * private folder when there is no state file, and never touch the real file. The fixture points
 * XDG_RUNTIME_DIR at a folder inside the test root, so `dry_folder()` predicts where that private
 * folder goes. The cases cover where it goes, removing it without following links, a copy that
 * leaves the file byte-identical, recovery from a hot journal or write-ahead log, a folder that
 * cannot be written, and newer or corrupt files.
 */
#include "state/dry_run.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "state/logins.hpp"
#include "state/repo_facts.hpp"
#include "state_fixture.hpp"
#include "support/plain_user.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

class DryRun : public StateFixture {
 protected:
  // Set before each test so the code under test resolves the runtime folder inside the fixture
  // root rather than the real user's.
  void SetUp() override {
    StateFixture::SetUp();
    runtime_ = root_ / "runtime";
    std::filesystem::create_directory(runtime_);
    environment_.set("XDG_RUNTIME_DIR", runtime_.string());
  }

  // Includes the process id, so a leftover folder from an earlier run of the same process id is
  // the one a later open finds.
  std::filesystem::path dry_folder() const {
    return runtime_ / ("quarrytide-dry-run-" + std::to_string(::getpid()));
  }

  // Maps a table name to its opener, and any name not listed counts the changes table. A failed
  // read fails the test and counts as 0.
  std::uint64_t count(const StateStore& store, const std::string& table) {
    auto rows = read_state(store, [&](ReadTransaction& transaction) -> std::expected<std::size_t, StoreError> {
      if (table == "repo_ids") return QT_TRY(open_keyed_text_table(transaction, "repo_ids")).rows()->size();
      if (table == "logins") return QT_TRY(open_logins_table(transaction)).rows()->size();
      if (table == "readable_from") return QT_TRY(open_readable_from_table(transaction)).rows()->size();
      return QT_TRY(open_changes_table(transaction)).rows()->size();
    });
    EXPECT_TRUE(rows);
    return rows ? *rows : 0;
  }

  ScopedEnvironment environment_;
  std::filesystem::path runtime_;
};

TEST_F(DryRun, FolderIsInTheRuntimeFolderOnlyWhenThatIsAnAbsolutePath) {
  EXPECT_EQ(dry_run_folder_path(), dry_folder());
  const auto in_temporary = std::filesystem::temp_directory_path() / dry_folder().filename();
  // A relative or empty XDG_RUNTIME_DIR is not used; the folder then lives in the system temporary
  // folder under the same name.
  for (const char* runtime : {"runtime", "", "./run/user"}) {
    environment_.set("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(dry_run_folder_path(), in_temporary) << '"' << runtime << '"';
  }
}

// With no state file, the store works in the private folder. Closing it removes that folder even
// with a file left inside, and the state folder is never created.
TEST_F(DryRun, WithoutAStateFileItWorksInItsOwnFolderAndRemovesIt) {
  {
    auto store = open_dry_run_database(folder_);
    ASSERT_TRUE(store) << debug_text(store.error());
    EXPECT_TRUE(store->dry_run);
    EXPECT_EQ(store->folder, dry_folder());
    EXPECT_TRUE(std::filesystem::is_directory(dry_folder() / "locks"));
    struct stat status {};
    ASSERT_EQ(::stat(dry_folder().c_str(), &status), 0);
    // The mask keeps the setuid, setgid and sticky bits, so the check requires exactly 0700.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(count(*store, "readable_from"), 0u);
    ASSERT_TRUE(record_repo_id(*store, "/srv", "id"));
    EXPECT_EQ(read_repo_ids(*store, "/srv"), "id");
    write_file(dry_folder() / "locks" / "run.lock", "x");
  }
  EXPECT_FALSE(std::filesystem::exists(dry_folder()));
  EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(DryRun, FolderLeftByAKilledRunIsReusedButNotAForeignOrLinkedOne) {
  std::filesystem::create_directories(dry_folder() / "locks");
  // A folder with lock files from an earlier run is accepted and removed on close.
  write_file(dry_folder() / "locks" / "old.lock", "");
  {
    auto store = open_dry_run_database(folder_);
    ASSERT_TRUE(store) << debug_text(store.error());
  }
  EXPECT_FALSE(std::filesystem::exists(dry_folder()));

  // A link in its place fails the open, and the link's target keeps its content.
  const auto target = root_ / "elsewhere";
  std::filesystem::create_directories(target / "locks");
  write_file(target / "keep", "mine");
  // The symlink stands where the private folder would be. The open must refuse it with an Io error
  // instead of writing through it.
  std::filesystem::create_directory_symlink(target, dry_folder());
  auto refused = open_dry_run_database(folder_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<StateError::Io>());
  EXPECT_EQ(file_bytes(target / "keep"), "mine");
  // Removing the link removes only the link, so the target stays for the next check.
  std::filesystem::remove(dry_folder());

  // Removal never follows a link found inside the folder.
  {
    auto store = open_dry_run_database(folder_);
    ASSERT_TRUE(store);
    // A link inside the folder whose target holds a file: closing must remove the link itself and
    // leave `keep` in place.
    std::filesystem::create_directory_symlink(target, dry_folder() / "locks" / "link");
  }
  EXPECT_FALSE(std::filesystem::exists(dry_folder()));
  EXPECT_EQ(file_bytes(target / "keep"), "mine");
}

// Writes to the real store first. The hand-made SQL then makes the file look older: `hooked_paths`
// is dropped, `notified` is listed with another value type, and the runs version is set to 1.
TEST_F(DryRun, CopyOfEveryTableLeavesTheStateFileByteIdentical) {
  {
    auto real = open_store();
    ASSERT_TRUE(record_repo_id(real, "/srv", "id"));
    ASSERT_TRUE(record_login_session(real, "digest", Timestamp{4'000'000'000, 0}, "token"));
    ASSERT_TRUE(write_state(real, ChangeScope::of_collection("home"),
                            [](WriteTransaction&) -> std::expected<void, StoreError> { return {}; }));
  }
  // An older program's file without `hooked_paths`, and `notified` recorded with other types.
  sqlite("DROP TABLE hooked_paths; DELETE FROM store_tables WHERE name = 'hooked_paths';"
         "UPDATE store_tables SET value_type = 'i64' WHERE name = 'notified';"
         "UPDATE readable_from SET v0 = 1 WHERE k0 = 'runs';");
  const std::string before = file_bytes(state_path());
  const auto listing_before = sqlite("SELECT name FROM store_tables ORDER BY name;");
  {
    auto store = open_dry_run_database(folder_);
    ASSERT_TRUE(store) << debug_text(store.error());
    EXPECT_EQ(store->folder, folder_);
    // With a state file there is no private folder; the store reports the state folder while its
    // writes go to a copy.
    EXPECT_EQ(store->dry_run_folder, nullptr);
    EXPECT_EQ(read_repo_ids(*store, "/srv"), "id");
    EXPECT_EQ(count(*store, "logins"), 1u);
    EXPECT_EQ(count(*store, "changes"), 1u);
    // The copy lacks `hooked_paths`, yet reading gives nullopt and the next write succeeds, while
    // the real file and its table listing stay as they were.
    EXPECT_EQ(read_hooked_paths(*store, "home", std::vector<std::string>{"/x"}), std::nullopt);
    // Passing nullopt removes the repo id, which the read after the write confirms happened only
    // in the copy.
    ASSERT_TRUE(record_repo_id(*store, "/srv", std::nullopt));
    ASSERT_TRUE(record_hooked_paths(*store, "home", std::vector<std::string>{"/x"}, std::vector<std::string>{"/y"}));
    ASSERT_TRUE(write_state(*store, ChangeScope::of_collection("home"),
                            [](WriteTransaction&) -> std::expected<void, StoreError> { return {}; }));
    EXPECT_EQ(read_repo_ids(*store, "/srv"), std::nullopt);
  }
  EXPECT_EQ(file_bytes(state_path()), before);
  EXPECT_EQ(sqlite("SELECT name FROM store_tables ORDER BY name;"), listing_before);
  EXPECT_FALSE(std::filesystem::exists(dry_folder()));
}

TEST_F(DryRun, AJournalLeftByACrashedWriterIsRolledBackBeforeTheCopy) {
  {
    auto real = open_store();
    ASSERT_TRUE(record_repo_id(real, "/srv", "id"));
  }
  // An older program's file, kept with a journal.
  sqlite("PRAGMA journal_mode = DELETE;"
         "CREATE TABLE filler (x BLOB);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
         "INSERT INTO filler SELECT randomblob(3000) FROM n;");
  // A writer whose changes spill into the file mid-transaction; the pair of files copied then is
  // what a crash at that moment leaves behind.
  const auto crashed = root_ / "crashed";
  std::filesystem::create_directory(crashed);
  const std::string journal = state_path().string() + "-journal";
  // With a one-page cache, the updates spill dirty pages into the database file during the
  // transaction. `.shell cp` copies the file and its journal at that moment, and ROLLBACK then
  // leaves the real file clean. The copy in `crashed` is a half-written file plus a hot journal.
  auto writer = run_program({sqlite_shell(), state_path().string()},
                            {.input = "PRAGMA cache_size = 1;\nBEGIN;\nUPDATE repo_ids SET v0 = 'changed';\n"
                                      "UPDATE filler SET x = randomblob(3000);\n"
                                      ".shell cp " + state_path().string() + " " + journal + " " + crashed.string() +
                                      "\nROLLBACK;\n"});
  ASSERT_EQ(writer.exit_code, 0) << writer.err;
  // Makes sure a journal was copied, so the test really covers rollback rather than a clean file.
  ASSERT_TRUE(std::filesystem::exists(crashed / (std::string(state_file_name) + "-journal")));

  // Only after rolling back the copied journal does the value read as "id" rather than "changed".
  auto store = open_dry_run_database(crashed);
  ASSERT_TRUE(store) << debug_text(store.error());
  EXPECT_EQ(read_repo_ids(*store, "/srv"), "id");
}

// What a killed process leaves: commits in the write-ahead log that never reached the file.
TEST_F(DryRun, CommitsOnlyInTheLogOfAKilledWriterAreInTheCopy) {
  const auto crashed = root_ / "crashed";
  std::filesystem::create_directory(crashed);
  {
    auto real = open_store();
    // The real store is still open, so its commit is in the `-wal` file alone; the copy in
    // `crashed` has it nowhere else.
    ASSERT_TRUE(record_repo_id(real, "/srv", "id"));
    ASSERT_TRUE(std::filesystem::exists(state_path().string() + "-wal"));
    for (const char* suffix : {"", "-wal"}) {
      std::filesystem::copy_file(state_path().string() + suffix,
                                 crashed / (std::string(state_file_name) + suffix));
    }
  }
  auto store = open_dry_run_database(crashed);
  ASSERT_TRUE(store) << debug_text(store.error());
  EXPECT_EQ(read_repo_ids(*store, "/srv"), "id");
}

// A state folder this user cannot write (so no log can be beside the file) is read as it
// stands. Checked in a child process, as another user when the test runs as root, whom no folder
// mode stops.
TEST_F(DryRun, AStateFolderThatCannotBeWrittenIsStillRead) {
  {
    auto real = open_store();
    ASSERT_TRUE(record_repo_id(real, "/srv", "id"));
  }
  // Closing the real store left no log, so the child can open the file without one.
  ASSERT_FALSE(std::filesystem::exists(state_path().string() + "-wal"));
  // The fixture's runtime folder is the test user's: the other user gets one of its own there, as
  // the temporary folder above need not be open to it.
  const std::filesystem::path other_runtime = root_ / "other-runtime";
  std::filesystem::create_directory(other_runtime);
  // Owner-only, so only the folder's owner, after the chown below, can use it.
  std::filesystem::permissions(other_runtime, std::filesystem::perms::owner_all);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root bypasses folder modes, so the child drops to `plain_user` after handing it the state
    // folder, state file and runtime folder. `root_` is opened to others so that user can reach
    // them.
    if (::geteuid() == 0) {
      if (::chmod(root_.c_str(), 0755) != 0 || ::chown(folder_.c_str(), plain_user, plain_user) != 0 ||
          ::chown(state_path().c_str(), plain_user, plain_user) != 0 ||
          ::chown(other_runtime.c_str(), plain_user, plain_user) != 0 ||
          ::setenv("XDG_RUNTIME_DIR", other_runtime.c_str(), 1) != 0 || ::setgid(plain_user) != 0 ||
          ::setuid(plain_user) != 0) {
        // Exit codes 2–5 tell which step failed. `_exit` skips the parent's atexit handlers and
        // gtest teardown in the forked child.
        _exit(2);
      }
    }
    // Read and execute only: no `-wal` or `-shm` file can be created beside the state file.
    if (::chmod(folder_.c_str(), 0500) != 0) _exit(3);
    auto store = open_dry_run_database(folder_);
    if (!store) {
      std::fprintf(stderr, "%s\n", debug_text(store.error()).c_str());
      _exit(4);
    }
    const bool read = read_repo_ids(*store, "/srv") == "id";
    const bool untouched = !std::filesystem::exists(state_path().string() + "-wal") &&
                           !std::filesystem::exists(state_path().string() + "-shm");
    _exit(read && untouched ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(folder_.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DryRun, NewerOrUnreadableStateFileFailsAndIsLeftAlone) {
  { auto real = open_store(); }
  // A runs version above what the program reads marks the file as written by a newer program.
  sqlite("UPDATE readable_from SET v0 = 3 WHERE k0 = 'runs';");
  auto newer = open_dry_run_database(folder_);
  ASSERT_FALSE(newer);
  EXPECT_TRUE(newer.error().is<StateError::Newer>()) << debug_text(newer.error());

  write_file(state_path(), "not a database at all, only text that fills the header of a page");
  auto corrupt = open_dry_run_database(folder_);
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().is<StateError::CannotOpen>()) << debug_text(corrupt.error());
  // A dry run must not set an unreadable file aside or log anything; the file stays for a real run
  // to handle.
  EXPECT_FALSE(std::filesystem::exists(state_path().string() + ".unreadable"));
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace quarrytide
