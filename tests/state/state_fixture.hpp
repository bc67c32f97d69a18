// A temporary state folder per test, a recording log sink, and small helpers over the sqlite3
// shell for looking at (and tampering with) the state file from outside; the same with a store
// open on a clock the test moves.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/run_store.hpp"
#include "state/state_log.hpp"
#include "state/state_store.hpp"
#include "sys/file_lock.hpp"
#include "support/manual_clock.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

class StateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temporary_.path();
    folder_ = root_ / "state-folder";
    set_state_log_sink([this](const LogEvent& event) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(event);
    });
  }

  void TearDown() override {
    set_state_log_sink({});
  }

  std::filesystem::path state_path() const { return folder_ / state_file_name; }

  StateStore open_store() {
    auto store = open_state_database(folder_);
    if (!store) ADD_FAILURE() << debug_text(store.error());
    return store ? std::move(*store) : StateStore{};
  }

  // Runs SQL on the state file with the sqlite3 shell and returns what it printed.
  std::string sqlite(const std::string& sql) const {
    auto result = run_program({sqlite_shell(), state_path().string(), sql});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  // The sqlite3 shell found on PATH.
  static std::string sqlite_shell() {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin";
    for (std::size_t start = 0; start <= folders.size();) {
      auto end = folders.find(':', start);
      if (end == std::string::npos) end = folders.size();
      auto candidate = std::filesystem::path(folders.substr(start, end - start)) / "sqlite3";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
      start = end + 1;
    }
    return "/usr/bin/sqlite3";
  }

  std::vector<LogEvent> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  static std::string file_bytes(const std::filesystem::path& path) { return read_text_file(path); }
  static void write_file(const std::filesystem::path& path, const std::string& bytes) { write_text_file(path, bytes); }

  TemporaryFolder temporary_;
  std::filesystem::path root_;
  std::filesystem::path folder_;
  std::mutex events_mutex_;
  std::vector<LogEvent> events_;
};

// The state store of the fixture's folder, opened before each test, whose clock stands at `start`
// until the test moves it.
class ClockedStateFixture : public StateFixture {
 protected:
  explicit ClockedStateFixture(Timestamp start) : clock_(std::make_shared<ManualClock>(start)) {}

  void SetUp() override {
    StateFixture::SetUp();
    store_ = open_store();
    store_.clock = clock_;
  }

  std::shared_ptr<ManualClock> clock_;
  StateStore store_;
};

// Ends a registered run's guard as a process that went away would: its lock free, its row kept
// as it was saved.
inline void leave_run_behind(RunGuard guard) {
  // A process that ends without closing its run leaves the run's lock file behind, unlocked.
  if (guard.lock) {
    const std::filesystem::path path = guard.lock->path();
    guard.lock.reset();
    (void)sys::LockFile::open(path);
  }
  guard.record.status = RunStatus::Succeeded;  // dropping the guard must not discard the row
  drop_run_guard(std::move(guard));
}

}  // namespace quarrytide
