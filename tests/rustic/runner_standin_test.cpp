// The runner against the rustic stand-in: what reaches rustic (through the stand-in's call log),
// how a failure reads, and how a silent or cancelled child ends.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/i18n.hpp"
#include "rustic/runner.hpp"
#include "rustic/stats.hpp"
#include "support/manual_clock.hpp"
#include "support/process.hpp"
#include "support/recording_sink.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "sys/files.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class RunnerStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.set("QUARRYTIDE_RUSTIC_BIN", RUSTIC_STANDIN_EXE);
    environment.set("HOME", (dir / "home").string());
    environment.set("XDG_CONFIG_HOME", (dir / "config").string());
    environment.set("RUSTIC_STANDIN_ETC_DIR", (dir / "etc").string());
    environment.set("RUSTIC_STANDIN_LOG", (dir / "calls.log").string());
    // These two are set only so that StartsRusticAsTheProfileNeedsIt can check that the runner
    // drops them from the child's environment.
    environment.set("RUSTIC_REPOSITORY", "/somewhere/else");
    environment.set("RUSTIC_DRY_RUN", "true");
    write_text_file(dir / "data/file.txt", "hello");
    // The default "home" profile carries a password, so `init` and later commands never reach
    // rustic's prompt.
    write_profile("home", "password = \"secret\"\n");
  }

  // Writes `<name>.toml` into the profiles folder with its own repository `repo-<name>`, the given
  // extra repository lines and one backup source, the data folder. With empty lines, as for
  // "open", the profile has no password at all.
  void write_profile(const std::string& name, const std::string& repository_lines) {
    write_text_file(profiles() / (name + ".toml"),
                    "[repository]\nrepository = \"" + (dir / ("repo-" + name)).string() + "\"\n" + repository_lines +
                        "\n[[backup.snapshots]]\nsources = [\"" + (dir / "data").string() + "\"]\n");
  }

  std::filesystem::path profiles() const { return dir / "config/rustic"; }

  // Builds a fresh runner on the real clock for each call and blocks until the command ends.
  std::expected<RusticOutput, RunnerError> run(const std::string& profile, std::vector<std::string> args,
                                               std::chrono::nanoseconds stall = 60s,
                                               const ProgressCallback* progress = nullptr) {
    SystemRusticRunner runner(stall);
    return runner.run({.profile = profile, .folder = profiles(), .args = std::move(args)}, sink, progress);
  }

  // Runs the command pass by pass on the test's clock, which moves by `step` after each pass
  // that waited at most `wait` in real time.
  std::expected<RusticOutput, RunnerError> drive(const std::string& profile, std::vector<std::string> args,
                                                 std::chrono::nanoseconds stall, std::chrono::nanoseconds step = 1s,
                                                 std::chrono::milliseconds wait = 20ms) {
    // The runner reads the fixture's manual clock, and its interruption check always answers
    // false. Only stalls and the child's own end can stop the command here.
    SystemRusticRunner runner(stall, clock, [] { return false; });
    auto command = runner.start({.profile = profile, .folder = profiles(), .args = std::move(args)}, sink, nullptr);
    // The loop is capped at 500 passes, so a runner that never ends cannot hang the test. With
    // step 1s and a 2s stall limit, a silent child is stalled after about three passes of clock
    // time.
    for (int pass = 0; pass < 500 && runner.pump(*command, wait) == CommandState::Running; ++pass) {
      clock->advance(step);
    }
    // The command is finished even when the cap was reached. The result then shows whatever state
    // the runner left.
    return runner.finish(*command);
  }

  json last_call() const {
    std::string log = read_text_file(dir / "calls.log");
    log.pop_back();
    return json::parse(log.substr(log.rfind('\n') + 1));
  }

  TemporaryFolder dir;
  ScopedEnvironment environment;
  RecordingSink sink;
  // One clock shared by every runner that `drive` builds. It moves only when `advance` is called,
  // so stall decisions follow the test's steps and not wall time.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Timestamp{1'700'000'000, 0});
};

TEST_F(RunnerStandinTest, StartsRusticAsTheProfileNeedsIt) {
  // Creates the repository first so the backup below has somewhere to write.
  auto init = run("home", {"init"});
  ASSERT_TRUE(init && init->success) << (init ? init->errors.error_line.value_or("") : to_long_text(init.error()));
  std::vector<Message> progress;
  ProgressCallback callback = [&](const Message& message) { progress.push_back(message); };
  // Passing a callback is what makes the runner ask rustic for JSON progress, as the recorded
  // arguments below show.
  auto backup = run("home", {"backup", "--json"}, 60s, &callback);
  ASSERT_TRUE(backup && backup->success);

  json call = last_call();
  EXPECT_EQ(call["argv"][1], "-P");
  EXPECT_EQ(call["argv"][2], "home");
  EXPECT_EQ(call["cwd"], profiles().string());
  EXPECT_EQ(call["stdin"], "null");
  EXPECT_EQ(call["nice"], 10);
  EXPECT_EQ(call["pdeathsig"], 9);
  // The child leads its own process group, which is what lets the runner end rustic together with
  // anything it started.
  EXPECT_EQ(call["pgid"], call["pid"]);
  EXPECT_EQ(call["env"]["NO_COLOR"], "1");
  auto names = call["env_names"].get<std::vector<std::string>>();
  // These variables were set in SetUp. They must not reach the child under any name.
  for (const char* gone : {"RUSTIC_REPOSITORY", "RUSTIC_DRY_RUN", "RUSTIC_NO_PROGRESS"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
  }
  EXPECT_FALSE(progress.empty()) << "JSON progress was asked for and read";

  // No progress callback this time, so the runner sets RUSTIC_NO_PROGRESS=true instead of asking
  // for JSON progress.
  auto snapshots = run("home", {"snapshots", "--json"});
  ASSERT_TRUE(snapshots);
  EXPECT_EQ(last_call()["env"]["RUSTIC_NO_PROGRESS"], "true");
  // Calls are init, backup and snapshots in that order. The progress options sit after the profile
  // and before the command word.
  ASSERT_EQ(sink.calls.size(), 3u);
  EXPECT_EQ(sink.calls[1].args, "-P home --json-progress --progress-interval 1s backup --json");
  EXPECT_EQ(sink.calls[2].exit, "0");
}

TEST_F(RunnerStandinTest, ReadsWhatAFailedCommandSaid) {
  environment.set("RUSTIC_STANDIN_FAIL_SNAPSHOTS", "1");
  auto failed = run("home", {"snapshots", "--json"});
  // A command that ran and exited non-zero is still a value. Only its `success` is false, so the
  // failure is read from the output.
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->success);
  Failure failure = failure_from_output(*failed);
  EXPECT_EQ(failure.command, "snapshots");
  EXPECT_EQ(failure.ended, display_ended({1}));
  EXPECT_EQ(failure.said, "simulated failure of `snapshots`");
  EXPECT_EQ(display_rustic_failure(failure), "rustic snapshots failed (exit 1): simulated failure of `snapshots`");

  // No password anywhere: rustic would prompt, and there is no terminal.
  environment.unset("RUSTIC_STANDIN_FAIL_SNAPSHOTS");
  // The profile has a repository but no password line, and the environment supplies none either.
  write_profile("open", "");
  auto no_password = run("open", {"init"});
  ASSERT_TRUE(no_password);
  EXPECT_EQ(failure_from_output(*no_password).said, message_text("output-no-password"));
}

TEST_F(RunnerStandinTest, KillsAStalledRusticButNotABusyOne) {
  environment.set("RUSTIC_STANDIN_STALL", "forever");
  auto started = std::chrono::steady_clock::now();
  auto stalled = drive("home", {"snapshots", "--json"}, 2s);
  ASSERT_FALSE(stalled);
  auto* error = std::get_if<RusticError>(&stalled.error().reason);
  ASSERT_TRUE(error && error->is<RusticError::Stalled>());
  EXPECT_EQ(to_text(*error), message_text_with_args("rustic-error-stalled", {{"command", "snapshots"},
                                                                             {"silent", "2 seconds"},
                                                                             {"key", "QUARRYTIDE_STALL_TIMEOUT"}}));
  // The kill must also come quickly in real time, not only on the manual clock.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);

  // Busy on disk for longer than the stall time-out, and never still for five passes in a row.
  // Each pass waits as long in real time as it moves the runner's clock, so that a slow start
  // of the child on a busy machine does not read as stillness.
  environment.unset("RUSTIC_STANDIN_STALL");
  environment.set("RUSTIC_STANDIN_DELAY", "3s");
  auto busy = drive("home", {"snapshots", "--json"}, 2s, 400ms, 400ms);
  ASSERT_TRUE(busy) << to_long_text(busy.error());
}

TEST_F(RunnerStandinTest, UnreadItemsComeBackInEitherForm) {
  ASSERT_TRUE(run("home", {"init"}));
  const auto file = (dir / "data/file.txt").string();
  environment.set("RUSTIC_STANDIN_UNREAD", file);
  ProgressCallback ignore = [](const Message&) {};
  // rustic warns and ends with success; the records form ends with exit 3. Either way the
  // snapshot was made and the file is an unread item, so the backup is not a clean one.
  for (const char* style : {"warn", "records"}) {
    environment.set("RUSTIC_STANDIN_UNREAD_STYLE", style);
    auto backup = run("home", {"backup", "--json"}, 60s, &ignore);
    ASSERT_TRUE(backup) << to_long_text(backup.error());
    // The warning form keeps exit 0 and the records form uses exit 3. Both must still come back as
    // output, not as a RunnerError.
    EXPECT_EQ(backup->exit_code, std::string_view(style) == "warn" ? 0 : 3);
    EXPECT_EQ(backup->errors.unread, (std::vector<Unread>{{file, Said{"Permission denied (os error 13)"}}})) << style;
    // Exactly one snapshot summary shows the backup was made despite the unread file.
    EXPECT_EQ(read_backup_summaries(backup->stdout_text).value_or(std::vector<SnapshotId>{}).size(), 1u) << style;
  }
}

TEST_F(RunnerStandinTest, RestorePreviewLeavesNoFolderItCreated) {
  ASSERT_TRUE(run("home", {"init"}));
  ProgressCallback ignore = [](const Message&) {};
  auto backup = run("home", {"backup", "--json"}, 60s, &ignore);
  ASSERT_TRUE(backup);
  auto ids = read_backup_summaries(backup->stdout_text).value_or(std::vector<SnapshotId>{});
  ASSERT_EQ(ids.size(), 1u);
  // rustic prepares the destination even in a dry run; the preview removes what it prepared.
  const auto destination = dir / "gone" / "deeper";
  // Taken before the restore, so the list holds only folders that do not exist yet. Cleanup must
  // never touch folders that were already there.
  const auto missing = sys::missing_folders(destination);
  auto preview = run("home", {"restore", "--dry-run", "--verify-existing",
                              ids[0].text + ":" + (dir / "data").string(), destination.string()});
  ASSERT_TRUE(preview && preview->success);
  EXPECT_EQ(preview->stdout_text.substr(0, 24), "Files:  1 to restore, 0 ");
  EXPECT_TRUE(std::filesystem::is_directory(destination)) << "what the preview has to clean up";
  // Removes only the folders listed before the run. The whole `gone` tree then disappears.
  sys::remove_empty_folders(missing);
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

TEST_F(RunnerStandinTest, AStopSignalThatReachesRusticIsNeverASuccess) {
  // A service manager that signals the whole group reaches rustic, which then ends with 0. The
  // profile's log level may hide rustic's line; the program's own stop flag still tells.
  write_text_file(profiles() / "quiet.toml",
                  "[global]\nlog-level = \"warn\"\nlog-level-dryrun = \"warn\"\n[repository]\nrepository = \"" +
                      (dir / "repo-home").string() + "\"\npassword = \"secret\"\n");
  environment.set("RUSTIC_STANDIN_STALL_CHECK", "forever");
  environment.set("RUSTIC_STANDIN_STDERR", "ready\n");
  // The non-quiet case uses "home" at its usual log level. The "quiet" profile raises the level to
  // warn for both normal and dry runs.
  for (const bool quiet : {false, true}) {
    bool interrupted = false;
    // A runner per case, whose interruption check reads this loop's local flag.
    SystemRusticRunner runner(60s, clock, [&] { return interrupted; });
    auto command = runner.start({.profile = quiet ? "quiet" : "home", .folder = profiles(), .args = {"check"}}, sink,
                                nullptr);
    ASSERT_TRUE(command->pid());
    ASSERT_TRUE(eventually([&] {
      (void)runner.pump(*command, 10ms);
      return std::ranges::any_of(sink.lines, [](const auto& line) { return line.second.ends_with("ready"); });
    })) << quiet;
    ::kill(*command->pid(), SIGTERM);
    // The flag is raised only in the quiet case. Without it, "interrupted" must come from the stop
    // line rustic logs.
    interrupted = quiet;
    while (runner.pump(*command, 10ms) == CommandState::Running) {
    }
    auto stopped = runner.finish(*command);
    ASSERT_FALSE(stopped) << quiet;
    EXPECT_EQ(to_long_text(stopped.error()), "interrupted") << quiet;
    EXPECT_EQ(sink.calls.back().exit, "interrupted") << quiet;
  }
}

TEST_F(RunnerStandinTest, CancellationEndsRusticAndItsChildren) {
  // A hook that outlives nothing: rustic waits for it, so rustic and its child both run.
  write_text_file(profiles() / "hooked.toml",
                  "[global.hooks]\nrun-before = [\"sleep 60\"]\n[repository]\nrepository = \"" +
                      (dir / "repo-hooked").string() + "\"\npassword = \"secret\"\n");
  // With SIGTERM ignored, the quick end checked below needs the runner to do more than send
  // SIGTERM.
  environment.set("RUSTIC_STANDIN_IGNORE_SIGTERM", "1");
  SystemRusticRunner runner(60s, clock, [] { return false; });
  auto started = std::chrono::steady_clock::now();
  auto command = runner.start({.profile = "hooked", .folder = profiles(), .args = {"snapshots", "--json"}}, sink,
                              nullptr);
  ASSERT_TRUE(command->pid());
  // The child leads its own group, so its pid doubles as the group id for the process checks.
  int group = *command->pid();
  ASSERT_TRUE(eventually([&] {
    (void)runner.pump(*command, 10ms);
    return processes_in_group(group).size() >= 2;
  })) << "rustic started its hook";
  // The sink's stop flag is how a cancelled step reaches the runner. A single non-waiting pump
  // must then report the end.
  sink.stop_asked = true;
  EXPECT_EQ(runner.pump(*command, 0ms), CommandState::Ended);
  auto cancelled = runner.finish(*command);
  ASSERT_FALSE(cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(sink.calls.back().exit, "cancelled");
  // The logged pid matches the group id, so the process that was started is the one that led the
  // group.
  int pid = last_call()["pid"];
  EXPECT_EQ(pid, group);
  EXPECT_TRUE(eventually([&] { return processes_in_group(group).empty(); })) << "rustic or its hook outlived the stop";
}

}  // namespace
}  // namespace quarrytide
