// The file watcher's callback over a real store: which changes of a profile folder reach the
// reload, which run logs mark their collection, which store writes mark and wake, and a lost
// queue; then the real watcher seeing another process's run log.
#include "server/profile_watch.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/live_run.hpp"
#include "server/server_fixture.hpp"
#include "state/run_rows.hpp"
#include "support/process.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;
using sys::FileChange;
using sys::FileChangeKind;

struct ProfileWatch : ServerFixture {
  ProfileWatch() {
    share_configuration();
    // The server gets the configuration's services, so the handler's run checks see the same store
    // and run registry.
    server.services = configuration.services;
  }

  const StateStore& store() const { return *configuration.services->store; }

  // The marks made since the last look: the collections marked, "*" for everything.
  std::vector<std::string> take_marks() {
    // Each counter is compared with the value seen at the last look, and seen is then replaced, so
    // every mark is reported once.
    const ChangeSignalValue now = server.changes.current();
    std::vector<std::string> marks;
    if (now.all_changed_at > seen.counter) marks.emplace_back("*");
    for (const auto& [collection, at] : now.per_collection) {
      if (at > seen.counter) marks.push_back(collection);
    }
    seen = now;
    return marks;
  }

  void bump(const ChangeScope& scope) {
    // An empty write transaction still moves the change counters of the given scope.
    ASSERT_TRUE(write_state(store(), scope, [](WriteTransaction&) -> std::expected<void, StateError> { return {}; }));
  }

  std::shared_ptr<WatchState> watch = std::make_shared<WatchState>();
  // The handler watches two profile folders and the store's folder, and reports to the server and
  // to the shared watch state.
  ProfileWatchHandler handler{{"/p/config", "/p/other"}, store().folder, server, watch};
  ChangeSignalValue seen;
};

// Only .toml files directly inside a watched folder, and the folders themselves, count; a bare
// ".toml" and files of subfolders do not. For a two-path rename, whichever path is a profile is
// reported. None of these changes marks the store.
TEST_F(ProfileWatch, OnlyProfileFilesAndTheFoldersThemselvesReachTheReload) {
  const struct {
    const char* label;
    FileChange change;
    std::vector<std::string> counted;
  } cases[] = {
      {"a profile written", {{"/p/config/home.toml"}, FileChangeKind::Content}, {"/p/config/home.toml"}},
      {"a profile's mode changed", {{"/p/other/work.toml"}, FileChangeKind::Metadata}, {"/p/other/work.toml"}},
      {"notes written", {{"/p/config/notes.txt"}, FileChangeKind::Content}, {}},
      {"a hidden '.toml' written", {{"/p/config/.toml"}, FileChangeKind::Content}, {}},
      {"notes made", {{"/p/config/notes.txt"}, FileChangeKind::Structural}, {}},
      {"a profile removed", {{"/p/config/home.toml"}, FileChangeKind::Structural}, {"/p/config/home.toml"}},
      {"a profile renamed to no profile",
       {{"/p/config/home.toml", "/p/config/home.toml.old"}, FileChangeKind::Structural},
       {"/p/config/home.toml"}},
      {"the folder itself", {{"/p/config"}, FileChangeKind::Metadata}, {"/p/config"}},
      {"a file of a subfolder", {{"/p/config/sub/home.toml"}, FileChangeKind::Structural}, {}},
      {"a save by rename",
       {{"/p/config/home.toml.tmp", "/p/config/home.toml"}, FileChangeKind::Structural},
       {"/p/config/home.toml"}},
  };
  for (const auto& c : cases) {
    on_profile_folder_event(handler, c.change);
    // The reload signal is raised exactly when some file counted, and take_changed_files drains
    // the list for the next case.
    EXPECT_EQ(watch->signal.take(), !c.counted.empty()) << c.label;
    EXPECT_EQ(take_changed_files(*watch), c.counted) << c.label;
    EXPECT_TRUE(take_marks().empty()) << c.label;
  }
}

TEST_F(ProfileWatch, AnotherProcesssRunLogMarksItsCollectionAndThisServersOwnMarksNothing) {
  auto guard = register_run(store(), "home", request::Backup{}, Trigger::Web);
  ASSERT_TRUE(guard);
  const std::int64_t own = guard->record.id;
  auto run = std::make_shared<LiveRun>(std::move(*guard), run_registry(*configuration.services)->observer());
  // Registering the run as live is what makes its log count as this server's own.
  run_registry(*configuration.services)->register_live_run(run);
  const fs::path runs = store().folder / "runs";

  // A log under runs/<collection> marks that collection unless it belongs to this server's live
  // run of that collection and id. Any other file in a collection's folder also marks it, while
  // the runs folder itself and lock files mark nothing.
  const struct {
    const char* label;
    fs::path path;
    std::vector<std::string> marks;
  } cases[] = {
      {"this server's run", runs / "home" / (std::to_string(own) + ".log"), {}},
      {"another process's run", runs / "home" / (std::to_string(own + 1) + ".log"), {"home"}},
      {"another collection's run of the same id", runs / "work" / (std::to_string(own) + ".log"), {"work"}},
      {"a file that is no log", runs / "home" / "notes.txt", {"home"}},
      {"the runs folder", runs, {}},
      {"a lock file", store().folder / "locks" / "home.lock", {}},
  };
  (void)take_marks();
  for (const auto& c : cases) {
    on_profile_folder_event(handler, FileChange{{c.path}, FileChangeKind::Content});
    EXPECT_EQ(take_marks(), c.marks) << c.label;
    // Run logs never wake the server or raise the reload signal.
    EXPECT_FALSE(server.wake.take()) << c.label;
    EXPECT_FALSE(watch->signal.take()) << c.label;
  }
}

TEST_F(ProfileWatch, AStoreWriteMarksTheCountersThatMovedAndWakesForTheStoreOrItsUnfinishedRuns) {
  const fs::path file = store().folder / state_file_name;
  // The state file's write-ahead log sits beside it with a "-wal" suffix.
  const fs::path log = file.string() + "-wal";
  // A change to the state file or its log reports the counters that moved. A collection's counter
  // marks it; the whole store's counter marks "*" and wakes; a new unfinished run marks its
  // collection and wakes. A change to the "-shm" file reports nothing even when a counter moved.
  const struct {
    const char* label;
    std::function<void()> write;
    fs::path path;
    std::vector<std::string> marks;
    bool woken;
  } cases[] = {
      {"nothing moved", [] {}, file, {}, false},
      {"a collection's counter", [&] { bump(ChangeScope::of_collection("work")); }, log, {"work"}, false},
      {"the whole store's counter", [&] { bump(ChangeScope::whole_store()); }, file, {"*"}, true},
      {"a new unfinished run",
       [&] { ASSERT_TRUE(register_run(store(), "home", request::Backup{}, Trigger::Web)); },
       log,
       {"home"},
       true},
      {"the store's memory file", [&] { bump(ChangeScope::of_collection("home")); }, file.string() + "-shm", {}, false},
  };
  for (const auto& c : cases) {
    c.write();
    on_profile_folder_event(handler, FileChange{{c.path}, FileChangeKind::Content});
    const std::vector<std::string> marks = take_marks();
    // A write that moves the whole store's counter may also move a collection's.
    if (c.marks == std::vector<std::string>{"*"}) {
      ASSERT_FALSE(marks.empty()) << c.label;
      EXPECT_EQ(marks.front(), "*") << c.label;
    } else {
      EXPECT_EQ(marks, c.marks) << c.label;
    }
    // The wake is taken in every case, so one case's wake cannot leak into the next.
    EXPECT_EQ(server.wake.take(), c.woken) << c.label;
  }
}

TEST_F(ProfileWatch, ALostQueueReloadsTheProfiles) {
  // What the watcher reports when the kernel's queue overflowed: every profile folder and the
  // store, then every watched path.
  on_profile_folder_event(handler, FileChange{{"/p/config", "/p/other", store().folder / state_file_name, "/p/config",
                                               store().folder},
                                              FileChangeKind::Structural});
  EXPECT_TRUE(watch->signal.take());
  // Only the profile folders are reported, each once though /p/config arrives twice; the store
  // paths are not profile changes.
  EXPECT_EQ(take_changed_files(*watch), (std::vector<std::string>{"/p/config", "/p/other"}));
}

TEST_F(ProfileWatch, TheWatcherSeesAnotherProcesssRunLogInAFolderMadeAfterItStarted) {
  // Pointing the user config folder into the temporary folder makes the watcher create
  // config/rustic there with owner-only permissions.
  platform.user_config = temporary.path() / "config";
  auto watcher = watch_profile_and_runs_folders(store().folder, server, watch);
  ASSERT_NE(watcher, nullptr);
  EXPECT_TRUE(fs::is_directory(temporary.path() / "config/rustic")) << "the first profile folder is made";
  EXPECT_EQ(fs::status(temporary.path() / "config/rustic").permissions(), fs::perms::owner_all) << "for its user alone";

  // runs/work is created after the watcher started, so the log is seen only if new folders are
  // picked up.
  fs::create_directories(store().folder / "runs/work");
  std::ofstream(store().folder / "runs/work/7.log") << "line\n";
  // Events arrive asynchronously, so the mark is polled for with eventually().
  EXPECT_TRUE(eventually([&] { return server.changes.current().per_collection.contains("work"); }));

  // A profile written in the folder the watcher made raises the reload signal.
  std::ofstream(temporary.path() / "config/rustic/home.toml") << "[repository]\n";
  EXPECT_TRUE(eventually([&] { return watch->signal.take(); }));
}

}  // namespace
}  // namespace quarrytide
