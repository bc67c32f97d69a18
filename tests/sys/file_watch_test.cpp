#include "sys/file_watch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "support/temporary_folder.hpp"

namespace quarrytide::sys {
namespace {

namespace fs = std::filesystem;
using Seen = std::pair<fs::path, FileChangeKind>;

// Every change the watcher reported, and a wait for one that names a path. The kernel reports a
// watcher's changes in order, so once a marker file's change arrived every earlier one has too.
class Recorder {
 public:
  void operator()(const FileChange& change) {
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [&] { return open_; });
    changes_.push_back(change);
    arrived_.notify_all();
  }

  // Generous: a full queue of twenty thousand events takes seconds under the sanitizers on a busy
  // machine.
  bool wait_for(const fs::path& path, std::optional<FileChangeKind> kind = std::nullopt) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::ranges::any_of(changes_, [&](const FileChange& c) {
        return std::ranges::count(c.paths, path) > 0 && (!kind || c.kind == *kind);
      });
    });
  }

  // Each (path, kind) once, in the order first seen.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    std::vector<Seen> list;
    for (const auto& change : changes_) {
      for (const auto& path : change.paths) {
        if (std::ranges::find(list, Seen{path, change.kind}) == list.end()) list.emplace_back(path, change.kind);
      }
    }
    return list;
  }
  std::vector<FileChange> changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  // A closed gate holds the watcher's thread in the callback, so the kernel's queue fills up.
  void close_gate() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    gate_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable gate_;
  bool open_ = true;
  std::vector<FileChange> changes_;
};

std::unique_ptr<FileWatch> detailed_watch(Recorder& recorder, std::vector<fs::path> on_overflow = {}) {
  auto watch = FileWatch::create([&recorder](const FileChange& change) { recorder(change); }, std::move(on_overflow));
  EXPECT_TRUE(watch);
  return watch ? std::move(*watch) : nullptr;
}

void append(const fs::path& path, const char* text) { std::ofstream(path, std::ios::app) << text; }

constexpr auto structural = FileChangeKind::Structural;
constexpr auto content = FileChangeKind::Content;
constexpr auto metadata = FileChangeKind::Metadata;

TEST(DetailedFileWatch, SortsEachChangeOfAFolderByItsKind) {
  TemporaryFolder folder;
  fs::create_directory(folder / "sub");
  Recorder recorder;
  auto watch = detailed_watch(recorder);
  ASSERT_TRUE(watch->add(folder.path(), WatchDepth::Entries));

  append(folder / "home.toml", "a");                   // created, then written
  ASSERT_EQ(::chmod((folder / "home.toml").c_str(), 0600), 0);
  fs::rename(folder / "home.toml", folder / "work.toml");
  append(folder / "sub" / "inside.toml", "a");        // below the folder: not watched
  fs::remove(folder / "work.toml");
  append(folder / "marker", "");
  ASSERT_TRUE(recorder.wait_for(folder / "marker", FileChangeKind::Content));

  const std::vector<Seen> expected{{folder / "home.toml", structural}, {folder / "home.toml", content},
                                   {folder / "home.toml", metadata},   {folder / "work.toml", structural},
                                   {folder / "marker", structural},    {folder / "marker", content}};
  EXPECT_EQ(recorder.seen(), expected);
}

TEST(DetailedFileWatch, RecursiveWatchFollowsSubfoldersMadeLaterAndReportsALostWatch) {
  TemporaryFolder folder;
  const fs::path state = folder / "state";
  const fs::path runs = state / "runs";
  fs::create_directories(runs);
  Recorder recorder;
  auto watch = detailed_watch(recorder);
  ASSERT_TRUE(watch->add(state, WatchDepth::Recursive));
  ASSERT_FALSE(watch->add(folder / "missing", WatchDepth::Entries));

  fs::create_directory(runs / "home");
  ASSERT_TRUE(recorder.wait_for(runs / "home"));
  append(runs / "home" / "12.log", "line\n");
  EXPECT_TRUE(recorder.wait_for(runs / "home" / "12.log", content));

  fs::remove_all(state);
  EXPECT_TRUE(recorder.wait_for(state, structural));
}

// A folder tree made while the watcher's thread is busy is watched only after its files were
// written: they are reported as made.
TEST(DetailedFileWatch, WhatANewSubfolderHeldBeforeItsWatchIsReportedAsMade) {
  TemporaryFolder folder;
  const fs::path runs = folder / "runs";
  fs::create_directories(runs);
  Recorder recorder;
  auto watch = detailed_watch(recorder);
  ASSERT_TRUE(watch->add(folder.path(), WatchDepth::Recursive));
  recorder.close_gate();
  append(folder / "busy", "");  // the watcher reports this first, and waits at the gate
  fs::create_directories(runs / "work" / "deep");
  append(runs / "work" / "deep" / "7.log", "line\n");
  recorder.open_gate();
  EXPECT_TRUE(recorder.wait_for(runs / "work" / "deep" / "7.log", structural));
  append(runs / "work" / "deep" / "7.log", "more\n");
  EXPECT_TRUE(recorder.wait_for(runs / "work" / "deep" / "7.log", content)) << "and watched from then on";
}

// Changes lost to a full kernel queue are reported as one structural change of everything the
// caller named, then of every path it watches.
TEST(DetailedFileWatch, AnOverflowedQueueNamesEveryWatchedPath) {
  TemporaryFolder folder;
  const fs::path profiles = folder / "profiles";
  const fs::path state = folder / "state";
  fs::create_directories(profiles);
  fs::create_directories(state);
  Recorder recorder;
  auto watch = detailed_watch(recorder, {state / "state"});
  ASSERT_TRUE(watch->add(profiles, WatchDepth::Entries));
  ASSERT_TRUE(watch->add(state, WatchDepth::Recursive));

  recorder.close_gate();
  append(profiles / "first", "");
  // Alternating writes of two files are never merged into one queued event; the queue holds
  // 16384 by default (/proc/sys/fs/inotify/max_queued_events).
  const int a = ::open((profiles / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int b = ::open((profiles / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (int i = 0; i < 20'000; ++i) {
    ASSERT_EQ(::write(i % 2 ? a : b, "x", 1), 1);
  }
  ::close(a);
  ::close(b);
  recorder.open_gate();
  ASSERT_TRUE(recorder.wait_for(state / "state"));

  const auto changes = recorder.changes();
  auto lost = std::ranges::find_if(changes, [&](const FileChange& c) { return c.paths.size() > 1; });
  ASSERT_NE(lost, changes.end());
  EXPECT_EQ(lost->kind, structural);
  EXPECT_EQ(lost->paths, (std::vector<fs::path>{state / "state", profiles, state}));
}

}  // namespace
}  // namespace quarrytide::sys
