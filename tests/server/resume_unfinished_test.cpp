/*
 * These tests cover how resume_unfinished deals with runs left in the store at start. The fixture
 * leaves runs behind with their rows as written and their locks free, and a forked child holds one
 * run's lock as a live process would. The ResumeServices callbacks count warnings and listings and
 * record the runs started again. The checks show web requests restarted under new ids, scheduled
 * ones dropped, a failing restart left queued, a held run untouched and a run left running closed
 * as interrupted. A last test counts rows that cannot be read.
 */
#include "server/resume_unfinished.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "state/lock_files.hpp"
#include "state/run_locks.hpp"
#include "state/run_rows.hpp"
#include "state/resume.hpp"
#include "state/state_fixture.hpp"

namespace quarrytide {
namespace {

// The clock starts at this fixed time. Later steps move it by a millisecond, or to sixty seconds
// past it.
const Timestamp t0{1'772'330'413, 0};

// A process of its own that holds one lock file until it is told to end.
class LockHoldingChild {
 public:
  // The two pipes form a handshake. The child writes one byte on locked once it holds the
  // exclusive flock, and the parent blocks reading it. If the child exits early, its end closes,
  // read returns 0 and the expectation fails.
  explicit LockHoldingChild(const std::filesystem::path& file) {
    int locked[2], release[2];
    EXPECT_EQ(::pipe(locked), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release[1]);
      ::close(locked[0]);
      const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      // LOCK_NB makes the child exit with status 1 at once if the file is already locked, instead
      // of waiting.
      if (descriptor < 0 || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
      char byte = 1;
      if (::write(locked[1], &byte, 1) != 1) ::_exit(1);
      // The child blocks on release until the parent closes the write end, which makes read return
      // 0; the loop repeats only while read fails.
      while (::read(release[0], &byte, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(locked[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    EXPECT_EQ(::read(locked[0], &byte, 1), 1);
    ::close(locked[0]);
  }
  // Closing the release pipe ends the child's read and lets it exit, which drops its lock; waitpid
  // then reaps it.
  ~LockHoldingChild() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

class Resume : public ClockedStateFixture {
 protected:
  Resume() : ClockedStateFixture(t0) {}

  // A run left by a process that ended: its row as it was, its lock free.
  RunRecord left_behind(Trigger trigger, Request request, RunStatus status = RunStatus::Queued) {
    // A run is registered, its saved row is rewritten if the status is not Queued, and then the
    // run is left behind so the row stays while the lock is freed. The clock moves a millisecond
    // after each run, so the runs differ in time.
    auto guard = register_run(store_, "home", std::move(request), trigger);
    EXPECT_TRUE(guard);
    if (status != RunStatus::Queued) {
      guard->record.status = status;
      EXPECT_TRUE(save_run_record(store_, guard->record, guard->request));
    }
    RunRecord record = guard->record;
    leave_run_behind(std::move(*guard));
    clock_->advance(std::chrono::milliseconds(1));
    return record;
  }

  ResumeServices services() {
    return ResumeServices{[this] { ++warnings_logged_; }, [this] { ++listings_started_; },
                          [this](std::string_view collection, const Request& request,
                                 Trigger trigger) -> std::expected<void, std::string> {
                            // Prune requests are refused here to give a restart that fails; such a
                            // run is expected to stay queued.
                            if (std::holds_alternative<request::Prune>(request)) return std::unexpected("no prune");
                            auto guard = register_run(store_, collection, request, trigger);
                            if (!guard) return std::unexpected(to_text(guard.error()));
                            started_.push_back(guard->record);
                            // Restarted runs are left behind at once, so they remain as queued
                            // rows in the unfinished table.
                            leave_run_behind(std::move(*guard));
                            return {};
                          }};
  }

  int warnings_logged_ = 0;
  int listings_started_ = 0;
  std::vector<RunRecord> started_;
};

TEST_F(Resume, StartRestartsWebRequestsDropsOthersAndClosesRunsOfEndedProcesses) {
  const RunRecord web = left_behind(Trigger::Web, request::Copy{"nas"});
  const RunRecord scheduled = left_behind(Trigger::Schedule, request::Backup{});
  const RunRecord crashed = left_behind(Trigger::Cli, request::Backup{}, RunStatus::Running);
  const RunRecord failing = left_behind(Trigger::Web, request::Prune{{"nas"}});
  const RunRecord web_later = left_behind(Trigger::Web, request::Check{});
  const RunRecord held = left_behind(Trigger::Web, request::Backup{});
  // The child takes the lock of held's run, so resume_unfinished finds that run owned by a live
  // process.
  LockHoldingChild child(lock_file_path(store_.folder, run_lock_resource("home", held.id)));

  clock_->set(Timestamp{t0.seconds + 60, 0});
  ASSERT_TRUE(resume_unfinished(store_, services()));
  EXPECT_EQ(warnings_logged_, 1);
  EXPECT_EQ(listings_started_, 1);

  // The two web requests run again under new ids; their old rows are gone.
  ASSERT_EQ(started_.size(), 2u);
  EXPECT_EQ(started_[0].kind, RunKind::Copy);
  // The new id is above held's, the last run left, so restarts are registered after all left runs.
  EXPECT_GT(started_[0].id, held.id);
  EXPECT_EQ(started_[1].kind, RunKind::Check);
  EXPECT_EQ(read_run_record(store_, "home", web.id), std::nullopt);
  EXPECT_EQ(read_run_record(store_, "home", web_later.id), std::nullopt);
  // The scheduled one is dropped; the one that cannot start stays queued for the next start.
  EXPECT_EQ(read_run_record(store_, "home", scheduled.id), std::nullopt);
  EXPECT_EQ(read_run_record(store_, "home", failing.id)->status, RunStatus::Queued);
  // The run a live process holds is untouched.
  EXPECT_EQ(read_run_record(store_, "home", held.id), held);
  // The run whose process ended while it ran is closed.
  auto closed = read_run_record(store_, "home", crashed.id);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, RunStatus::Interrupted);
  EXPECT_EQ(closed->finished, (Timestamp{t0.seconds + 60, 0}));
  // In id order, unfinished keeps the queued failing run, the held run and the two restarted runs.
  // Dropped, removed and closed runs are gone from it.
  EXPECT_EQ(sqlite("SELECT k1 FROM unfinished ORDER BY k1;"),
            std::to_string(failing.id) + "\n" + std::to_string(held.id) + "\n" + std::to_string(started_[0].id) +
                "\n" + std::to_string(started_[1].id) + "\n");
}

TEST_F(Resume, ARunningDocumentWithoutRequestIsClosedWithOnlyItsStatusAndFinishRewritten) {
  const RunRecord crashed = left_behind(Trigger::Cli, request::Backup{}, RunStatus::Running);
  // Removing the request from the stored JSON gives a row that cannot be started again; it must
  // still be closed.
  sqlite("UPDATE runs SET v0 = json_remove(v0, '$.request');");
  const std::string before = sqlite("SELECT json_remove(v0, '$.status', '$.finished') FROM runs;");

  clock_->set(Timestamp{t0.seconds + 60, 0});
  ASSERT_TRUE(resume_unfinished(store_, services()));
  EXPECT_EQ(sqlite("SELECT json_remove(v0, '$.status', '$.finished') FROM runs;"), before);
  // An empty json_type shows that the request is still absent after closing and was not written
  // back.
  EXPECT_EQ(sqlite("SELECT json_extract(v0, '$.status'), json_type(v0, '$.request') FROM runs;"), "interrupted|\n");
  auto closed = read_run_record(store_, "home", crashed.id);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, RunStatus::Interrupted);
  EXPECT_EQ(closed->finished, (Timestamp{t0.seconds + 60, 0}));
  EXPECT_EQ(sqlite("SELECT count(*) FROM unfinished;"), "0\n");
}

TEST_F(Resume, UnreadableRowsAreCounted) {
  left_behind(Trigger::Cli, request::Backup{}, RunStatus::Succeeded);
  EXPECT_EQ(count_unreadable_runs(store_), 0u);
  // Three unreadable rows are added: a document with only a version, text that is not JSON, and a
  // JSON array. The readable row left earlier is not counted.
  sqlite("INSERT INTO runs VALUES ('home', 1, '{\"version\":2}'), ('home', 2, 'not json'), ('x', 3, '[]');");
  EXPECT_EQ(count_unreadable_runs(store_), 3u);
}

}  // namespace
}  // namespace quarrytide
