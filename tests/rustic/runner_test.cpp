// The runner against small shell scripts standing in for rustic: each test points
// QUARRYTIDE_RUSTIC_BIN at its own script.
#include "rustic/runner.hpp"

#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/manual_clock.hpp"
#include "support/process.hpp"
#include "support/recording_sink.hpp"
#include "support/scoped_environment.hpp"
#include "support/scoped_working_folder.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

class RunnerTest : public ::testing::Test {
 protected:
  // Installs `body` as the rustic executable of this test.
  void use_script(const std::string& body) {
    // The script lives under the test's own folder and is made executable. The setting uses its
    // absolute path.
    auto script = dir / "bin/rustic";
    write_text_file(script, "#!/bin/sh\n" + body);
    chmod(script.c_str(), 0755);
    environment.set("QUARRYTIDE_RUSTIC_BIN", script.string());
  }

  // The profile name contains a space, so the recorded arguments show the runner's shell quoting.
  RusticInvocation invocation(std::vector<std::string> args, bool count = false) const {
    return RusticInvocation{.profile = "my profile", .folder = dir.path(), .args = std::move(args),
                            .count_output = count};
  }

  std::expected<RusticOutput, RunnerError> run(std::vector<std::string> args, std::chrono::nanoseconds stall = 60s,
                                               const ProgressCallback* progress = nullptr, bool count = false) {
    SystemRusticRunner runner(stall);
    return runner.run(invocation(std::move(args), count), sink, progress);
  }

  // A runner on the test's clock and interruption flag, for tests that drive a command pass by pass.
  SystemRusticRunner manual_runner(std::chrono::nanoseconds stall) {
    // The interruption check reads the fixture's atomic flag each time, so a test can raise it
    // between passes.
    return SystemRusticRunner(stall, clock, [this] { return interrupted.load(); });
  }

  // Passes until the command ends, moving the clock by `step` after each pass that waited at
  // most `wait` in real time; gives up after `passes`.
  CommandState drive(const SystemRusticRunner& runner, RunningCommand& command, std::chrono::nanoseconds step,
                     std::chrono::milliseconds wait = 0ms, int passes = 400) {
    CommandState state = CommandState::Running;
    for (int pass = 0; pass < passes && state == CommandState::Running; ++pass) {
      state = runner.pump(command, wait);
      clock->advance(step);
    }
    return state;
  }

  TemporaryFolder dir;
  ScopedEnvironment environment;
  RecordingSink sink;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Timestamp{1'700'000'000, 0});
  std::atomic<bool> interrupted{false};
};

TEST_F(RunnerTest, CollectsOutputAndRecordsTheCall) {
  // The script covers a CRLF line, a last line without a newline on each stream, and a warning and
  // an error on standard error, then exits with 3.
  use_script(
      "printf 'first\\nsecond\\r\\n'\n"
      "printf '[WARN] careful\\n' >&2\n"
      "printf 'last without newline'\n"
      "printf 'error: broken' >&2\n"
      "exit 3\n");
  auto output = run({"backup", "it's"});
  ASSERT_TRUE(output) << to_long_text(output.error());
  // The carriage return is dropped and the unterminated last line is completed with a newline.
  EXPECT_EQ(output->stdout_text, "first\nsecond\nlast without newline\n");
  EXPECT_EQ(output->command, "backup");
  EXPECT_EQ(output->exit_code, 3);
  EXPECT_FALSE(output->success);
  // The "[WARN] " and "error: " prefixes are stripped from what is kept as warnings and error
  // line.
  EXPECT_EQ(output->errors.warnings, (std::vector<std::string>{"careful"}));
  EXPECT_EQ(output->errors.error_line, "broken");

  ASSERT_EQ(sink.calls.size(), 1u);
  const Call& call = sink.calls[0];
  // Arguments are recorded shell-quoted. The profile with a space gets single quotes, and the
  // quote in "it's" is closed, escaped and reopened.
  EXPECT_EQ(call.args, "-P 'my profile' backup 'it'\\''s'");
  EXPECT_EQ(call.dir, dir.path().string());
  EXPECT_EQ(call.exit, "3");
  EXPECT_GT(call.secs, 0);
  // The announcement, then rustic's log lines, tied to the call.
  ASSERT_EQ(sink.lines.size(), 3u);
  // The announcement comes first, tied to call 0. It shows arguments unquoted, behind the
  // bracketed profile name that every relayed line carries.
  EXPECT_EQ(sink.lines[0], (std::pair<std::optional<size_t>, std::string>{0, "[my profile] rustic backup it's"}));
  EXPECT_EQ(sink.lines[1].second, "[my profile] [WARN] careful");
  EXPECT_EQ(sink.lines[2].second, "[my profile] error: broken");
}

TEST_F(RunnerTest, PreparesTheChildsEnvironmentAndFolder) {
  // Of these, RUSTIC_REPOSITORY and the program's own token must be removed, RUSTIC_PASSWORD must
  // pass through, and the empty NO_COLOR must be replaced by 1.
  environment.set("RUSTIC_REPOSITORY", "/elsewhere");
  environment.set("RUSTIC_PASSWORD", "kept");
  environment.set("QUARRYTIDE_ADMIN_TOKEN", "secret");
  environment.set("NO_COLOR", "");
  // The script prints its working folder, its environment and its niceness, so all three can be
  // checked from standard output.
  use_script("pwd\nenv\nnice\n");
  auto output = run({"snapshots"});
  ASSERT_TRUE(output);
  const std::string& text = output->stdout_text;
  EXPECT_EQ(text.substr(0, text.find('\n')), dir.path().string());
  EXPECT_EQ(text.find("RUSTIC_REPOSITORY="), std::string::npos);
  EXPECT_EQ(text.find("QUARRYTIDE_ADMIN_TOKEN="), std::string::npos);
  EXPECT_NE(text.find("RUSTIC_PASSWORD=kept\n"), std::string::npos);
  EXPECT_NE(text.find("RUSTIC_NO_PROGRESS=true\n"), std::string::npos);
  EXPECT_NE(text.find("NO_COLOR=1\n"), std::string::npos);
  // `nice` prints the niceness alone on a line, hence the newlines around 10.
  EXPECT_NE(text.find("\n10\n"), std::string::npos) << "runs at nice 10";
}

TEST_F(RunnerTest, FeedsProgressAndAsksForIt) {
  // The script echoes each argument to standard error, emits one JSON status line, then reports
  // RUSTIC_NO_PROGRESS.
  use_script(
      "for a in \"$@\"; do echo \"arg $a\" >&2; done\n"
      "echo '{\"message_type\":\"status\",\"percent_done\":0.25,\"total_bytes\":100}'\n"
      "echo \"progress env: ${RUSTIC_NO_PROGRESS:-unset}\"\n");
  std::vector<Message> seen;
  ProgressCallback callback = [&](const Message& message) { seen.push_back(message); };
  auto output = run({"backup"}, 60s, &callback);
  ASSERT_TRUE(output);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].total_bytes, 100u);
  // The JSON status line goes to the callback and is left out of the kept output.
  // RUSTIC_NO_PROGRESS stays unset when progress is wanted.
  EXPECT_EQ(output->stdout_text, "progress env: unset\n");
  EXPECT_EQ(sink.calls[0].args, "-P 'my profile' --json-progress --progress-interval 1s backup");
}

TEST_F(RunnerTest, CountsOutputWithoutKeepingIt) {
  use_script("head -c 200000 /dev/zero\n");
  // With counting on, 200000 bytes are counted while no text is kept.
  auto output = run({"dump"}, 60s, nullptr, true);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_bytes, 200000u);
  EXPECT_TRUE(output->stdout_text.empty());
}

TEST_F(RunnerTest, KillsASilentChildAndItsChildren) {
  auto pid_file = dir / "grandchild";
  // The grandchild's pid is written to a `.new` file and then renamed. The test therefore never
  // reads a half-written number, and `wait` keeps the shell silent.
  use_script("sleep 30 &\necho $! > '" + pid_file.string() + ".new'\nmv '" + pid_file.string() + ".new' '" +
             pid_file.string() + "'\nwait\n");
  auto started = std::chrono::steady_clock::now();
  auto runner = manual_runner(2s);
  auto command = runner.start(invocation({"check"}), sink, nullptr);
  // Waiting for the pid file ensures the grandchild exists before the runner can judge the command
  // stalled.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); }));
  EXPECT_EQ(drive(runner, *command, 500ms), CommandState::Ended);
  auto output = runner.finish(*command);
  ASSERT_FALSE(output);
  auto* error = std::get_if<RusticError>(&output.error().reason);
  ASSERT_TRUE(error && error->is<RusticError::Stalled>());
  EXPECT_EQ(error->get<RusticError::Stalled>()->command, "check");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The recorded exit of a stalled call is the long text of the stall error.
  EXPECT_EQ(sink.calls[0].exit, to_long_text(RunnerError{*error}));
  // The call's duration is measured on the runner's clock, which had moved past the 2s limit.
  EXPECT_GE(sink.calls[0].secs, 2.0) << "the call lasted until the stall on the runner's clock";

  int grandchild = std::atoi(read_text_file(pid_file).c_str());
  ASSERT_GT(grandchild, 0);
  // A killed process that nobody has reaped yet is a zombie: it no longer runs.
  auto stopped = [&] {
    // In /proc/<pid>/stat, the state letter follows ") " after the command name. The name is
    // searched from the right because it may itself contain ")". An empty read means the process
    // is gone.
    std::string stat = read_text_file("/proc/" + std::to_string(grandchild) + "/stat");
    size_t state = stat.rfind(')');
    return stat.empty() || (state != std::string::npos && state + 2 < stat.size() && stat[state + 2] == 'Z');
  };
  EXPECT_TRUE(eventually(stopped)) << "the grandchild outlived the stop";
}

TEST_F(RunnerTest, KeepsAChildThatOnlyWritesToDisk) {
  auto data = dir / "data";
  // The script appends 4096 bytes every 30ms, 60 times, and writes nothing to its pipes.
  use_script("i=0\nwhile [ $i -lt 60 ]; do head -c 4096 /dev/zero >> '" + data.string() +
             "'; sleep 0.03; i=$((i+1)); done\n");
  auto runner = manual_runner(3s);
  auto command = runner.start(invocation({"backup"}), sink, nullptr);
  // Each pass waits up to 50 ms for the child and moves the clock by twice that: only a child
  // that wrote nothing for thirty passes in a row (a second and a half, which a busy machine
  // may take between two writes of a shell loop far less often) would be taken for stalled.
  EXPECT_EQ(drive(runner, *command, 100ms, 50ms), CommandState::Ended);
  auto output = runner.finish(*command);
  ASSERT_TRUE(output) << to_long_text(output.error());
  EXPECT_TRUE(output->success);
  // On the runner's clock, the call outlasted the 3s stall limit without being killed.
  EXPECT_GT(sink.calls[0].secs, 3.0) << "longer than the stall time-out on the runner's clock";
}

TEST_F(RunnerTest, StopsWhenTheStepIsCancelledOrTheProgramInterrupted) {
  use_script("sleep 30\n");
  // One runner serves both cases. Its interruption check reads the fixture flag raised by the
  // second case.
  auto runner = manual_runner(60s);
  struct Case {
    const char* label;
    std::atomic<bool>& flag;
    const char* exit;
  };
  // A cancelled step is signalled through the sink's stop flag and recorded as "cancelled". The
  // program flag is recorded as "interrupted".
  const Case cases[] = {{"cancelled", sink.stop_asked, "cancelled"}, {"interrupted", interrupted, "interrupted"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto started = std::chrono::steady_clock::now();
    auto command = runner.start(invocation({"prune"}), sink, nullptr);
    ASSERT_TRUE(command->pid());
    // The first pump, with the flag still low, must see the 30s sleep running.
    EXPECT_EQ(runner.pump(*command, 0ms), CommandState::Running);
    c.flag = true;
    EXPECT_EQ(runner.pump(*command, 0ms), CommandState::Ended);
    auto output = runner.finish(*command);
    ASSERT_FALSE(output);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(sink.calls.back().exit, c.exit);
    EXPECT_TRUE(eventually([&] { return processes_in_group(*command->pid()).empty(); }));

    // Already marked before the start: nothing runs, the call still shows the command.
    auto refused = runner.start(invocation({"prune"}), sink, nullptr);
    EXPECT_FALSE(refused->pid());
    EXPECT_EQ(runner.pump(*refused, 0ms), CommandState::Ended);
    ASSERT_FALSE(runner.finish(*refused));
    EXPECT_EQ(sink.calls.back().exit, c.exit);
    // Lowered so the next case starts from a clean state. Each case adds two calls, making the
    // four counted below.
    c.flag = false;
  }
  EXPECT_EQ(sink.calls.size(), 4u);
}

TEST_F(RunnerTest, AGrandchildThatKeepsWritingDoesNotHoldTheEnd) {
  // The grandchild inherits standard output and writes to it long after rustic has exited.
  // Each pass waits long enough for the next tick even on a busy machine: the drain ends early
  // only on a pass that got nothing.
  use_script("echo done\n(while :; do echo tick; sleep 0.01; done) &\nexit 0\n");
  auto runner = manual_runner(60s);
  auto command = runner.start(invocation({"backup"}), sink, nullptr);
  auto pid = command->pid();
  ASSERT_TRUE(pid);
  // Passes of 250ms real wait with 500ms clock steps. The command must end even though the pipe
  // never goes quiet.
  EXPECT_EQ(drive(runner, *command, 500ms, 250ms), CommandState::Ended) << "drained for a bounded time";
  auto output = runner.finish(*command);
  ASSERT_TRUE(output) << to_long_text(output.error());
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_TRUE(output->stdout_text.starts_with("done\n")) << output->stdout_text;
  // The recorded duration covers at least the full drain limit, because the grandchild kept output
  // coming the whole time.
  EXPECT_GE(sink.calls[0].secs, std::chrono::duration<double>(runner_drain_limit).count());
  // Its pipe closed, the grandchild ends at its next write.
  EXPECT_TRUE(eventually([&] { return processes_in_group(*pid).empty(); }));
}

TEST_F(RunnerTest, ProgramExitMidRunLeavesNoProcessOfTheTree) {
  // The marker becomes `$0` of an inner shell, so pgrep -f can find exactly this test's process by
  // its command line.
  const std::string marker = "quarrytide-exit-marker-" + std::to_string(getpid());
  use_script("sh -c 'sleep 60; :' " + marker + " &\nwait\n");
  auto running = [&] { return !run_program({"/usr/bin/pgrep", "-f", marker}).out.empty(); };
  // The block runs in a separate process. A detached thread starts the command, and once the
  // marker process runs, that process exits with 0. If the marker never appears, it exits with 3,
  // which fails the expectation.
  EXPECT_EXIT(
      {
        std::thread([&] { (void)run({"backup"}); }).detach();
        if (!eventually(running)) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // After that process has exited, no process with the marker may remain.
  bool gone = eventually([&] { return !running(); });
  // Left-over processes are killed so a failed expectation does not leave a sleep running.
  if (!gone) run_program({"/usr/bin/pkill", "-f", marker});
  EXPECT_TRUE(gone) << "a grandchild outlived the program";
}

TEST_F(RunnerTest, MasksPasswordsAndCapsLongLinesInWhatItRelays) {
  use_script(
      "printf 'error: TOML parse error at line 3\\n3 | password = \"hunter2\"\\n' >&2\n"
      "head -c 10000000 /dev/zero | tr '\\000' x >&2\n");
  auto output = run({"snapshots"});
  ASSERT_TRUE(output) << to_long_text(output.error());
  // The four relayed lines are the announcement, the error, the masked password line and the
  // capped long line.
  ASSERT_EQ(sink.lines.size(), 4u);
  EXPECT_EQ(sink.lines[2].second, "[my profile] 3 | password = \"***\"");
  for (const auto& [call, line] : sink.lines) EXPECT_EQ(line.find("hunter2"), std::string::npos);
  EXPECT_EQ(sink.lines[3].second.size(), std::string("[my profile] ").size() + relayed_line_limit + 3);
  EXPECT_TRUE(sink.lines[3].second.ends_with("x\u2026"));
}

TEST_F(RunnerTest, NeverRunsAProgramPlantedInTheProfileFolder) {
  // The runner runs in the profile's folder; a relative name must not be looked up there.
  auto planted = dir / "planted";
  // A runnable `rustic` sits in the profile folder, where the runner starts its child. Running it
  // would create the `planted` file.
  write_text_file(dir / "rustic", "#!/bin/sh\ntouch '" + planted.string() + "'\n");
  chmod((dir / "rustic").c_str(), 0755);
  TemporaryFolder elsewhere;
  {
    // Working from another folder keeps the planted file away from the test's own current folder.
    const ScopedWorkingFolder inside(elsewhere.path());
    for (const char* setting : {"rustic", "./rustic"}) {
      environment.set("QUARRYTIDE_RUSTIC_BIN", setting);
      auto output = run({"backup"});
      ASSERT_FALSE(output) << setting;
      auto* error = std::get_if<RusticError>(&output.error().reason);
      // Both a bare name and a "./" path are refused as CannotRun.
      EXPECT_TRUE(error && error->is<RusticError::CannotRun>()) << setting;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST(ChildLines, SplitAtLineFeedsOnly) {
  std::string pending;
  // Text without a line feed is held in `pending` and yields no line.
  EXPECT_TRUE(split_child_lines(pending, "par").empty());
  // The held "par" joins the new chunk, and the carriage return before the line feed is dropped.
  // The empty line is kept, and "next" is held for the next call.
  EXPECT_EQ(split_child_lines(pending, "tial\r\n\nnext"), (std::vector<std::string>{"partial", ""}));
  EXPECT_EQ(split_child_lines(pending, "\xff\n"), (std::vector<std::string>{"next\xEF\xBF\xBD"}));
  // Nothing is pending after the last complete line, so flushing gives nothing.
  EXPECT_EQ(flush_child_line(pending), std::nullopt);
  split_child_lines(pending, "tail\r");
  // Flushing returns the held tail without its trailing carriage return.
  EXPECT_EQ(flush_child_line(pending), "tail");
}

TEST(PasswordMask, MasksOnlyPasswordValuesAndUrlPasswords) {
  struct Case { std::string_view line; std::string_view masked; };
  // Only the value after a `password` key is masked, whether quoted, bare or dotted, along with
  // the password part of a URL. Similar keys such as password-file, names containing "password"
  // and a key without a value stay as they are.
  const Case cases[] = {
      {"3 | password = \"hunter2\"", "3 | password = \"***\""},
      {"password='x y' # note", "password='***' # note"},
      {"password = \"unterminated", "password = \"***"},
      {"password = \"a\\\"b\" x", "password = \"***\" x"},
      {"{ repository = \"/r\", password = bare, x = 1 }", "{ repository = \"/r\", password = ***, x = 1 }"},
      {"repository.password = \"s\"", "repository.password = \"***\""},
      {"\"password\" = \"s\"", "\"password\" = \"***\""},
      {"password-file = \"/etc/key\"", "password-file = \"/etc/key\""},
      {"RUSTIC_PASSWORD=x or mypassword = y", "RUSTIC_PASSWORD=x or mypassword = y"},
      {"wrong password given", "wrong password given"},
      {"password =", "password ="},
      {"[ERROR] cannot open `rest:https://u:p@h/x`, password = \"s\"",
       "[ERROR] cannot open `rest:https://u:***@h/x`, password = \"***\""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_password_values(c.line), c.masked) << c.line;
}

TEST(DryRunArguments, MarkWhatChangesAndRefuseWhatCreates) {
  using Arguments = std::vector<std::string>;
  struct Case {
    Arguments given;
    std::optional<Arguments> sent;  // none: refused as a creation
  };
  // Cases show the rules. "--dry-run" goes just before the command word, after leading options and
  // their values, so "init" as a value is no command. Read commands are left alone, and an
  // explicit "--dry-run" is left alone, though "--dry-run=1" is not taken as one. A "--log-level
  // X" gains "--log-level-dryrun X" right after it, and init or "--init" is refused.
  const Case cases[] = {
      {{"backup", "--json"}, Arguments{"--dry-run", "backup", "--json"}},
      {{"copy", "0a1b2c3d", "--target", "usb"}, Arguments{"--dry-run", "copy", "0a1b2c3d", "--target", "usb"}},
      {{"forget", "--json", "--keep-id", "0a1b2c3d"}, Arguments{"--dry-run", "forget", "--json", "--keep-id", "0a1b2c3d"}},
      {{"--filter-paths-exact", "/a,/b", "--filter-paths-exact=/c", "forget", "--json"},
       Arguments{"--filter-paths-exact", "/a,/b", "--filter-paths-exact=/c", "--dry-run", "forget", "--json"}},
      {{"--filter-paths-exact", "init", "snapshots"}, Arguments{"--filter-paths-exact", "init", "snapshots"}},
      {{"prune"}, Arguments{"--dry-run", "prune"}},
      {{"prune", "--log-level", "info"}, Arguments{"--dry-run", "prune", "--log-level", "info", "--log-level-dryrun", "info"}},
      {{"backup", "--log-level", "info", "--json"},
       Arguments{"--dry-run", "backup", "--log-level", "info", "--log-level-dryrun", "info", "--json"}},
      {{"backup", "--dry-run", "--log-level-dryrun", "info"}, Arguments{"backup", "--dry-run", "--log-level-dryrun", "info"}},
      {{"restore", "--dry-run", "0a1b:/x", "/x"}, Arguments{"restore", "--dry-run", "0a1b:/x", "/x"}},
      {{"backup", "--dry-run=1"}, Arguments{"--dry-run", "backup", "--dry-run=1"}},
      {{}, Arguments{}},
      {{"snapshots", "--json"}, Arguments{"snapshots", "--json"}},
      {{"show-config"}, Arguments{"show-config"}},
      {{"copy", "--filter-last", "0", "--target", "usb", "--init"}, std::nullopt},
      {{"backup", "--json", "--init"}, std::nullopt},
      {{"init"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto sent = dry_run_arguments(c.given);
    if (c.sent) {
      ASSERT_TRUE(sent) << c.given.front();
      EXPECT_EQ(*sent, *c.sent);
    } else {
      ASSERT_FALSE(sent) << c.given.front();
      EXPECT_TRUE(sent.error().is<RusticError::DryRunCreates>());
    }
  }
}

// rustic ends 0 when a signal stops it and says so only at info level: every command that does
// work asks for that level, whatever the profile sets; reading commands stay as they are.
TEST(StopLineArguments, WorkAsksForTheLevelThatKeepsTheStopLine) {
  using Args = std::vector<std::string>;
  // Commands that do work get "--log-level info" right after the command word, and a dry run gets
  // "--log-level-dryrun info" instead. An existing level of either kind is kept. Arguments after
  // "--" are not read as options, and read commands such as ls, snapshots and dump are unchanged.
  const std::pair<Args, Args> cases[] = {
      {{"check", "--read-data"}, {"check", "--log-level", "info", "--read-data"}},
      {{"--filter-paths-exact=/a", "forget", "--json"},
       {"--filter-paths-exact=/a", "forget", "--log-level", "info", "--json"}},
      {{"copy", "--init"}, {"copy", "--log-level", "info", "--init"}},
      {{"init"}, {"init", "--log-level", "info"}},
      {{"prune", "--log-level", "info"}, {"prune", "--log-level", "info"}},
      {{"restore", "--dry-run", "--verify-existing", "--log-level-dryrun", "debug", "--", "s:/a", "/b"},
       {"restore", "--dry-run", "--verify-existing", "--log-level-dryrun", "debug", "--", "s:/a", "/b"}},
      {{"restore", "--dry-run", "--", "s:/a", "/b"}, {"restore", "--log-level-dryrun", "info", "--dry-run", "--", "s:/a", "/b"}},
      {{"backup", "--dry-run", "--log-level-dryrun", "info", "--json"}, {"backup", "--dry-run", "--log-level-dryrun", "info", "--json"}},
      {{"restore", "--", "s:--log-level", "/b"}, {"restore", "--log-level", "info", "--", "s:--log-level", "/b"}},
      {{"backup", "--log-level=warn"}, {"backup", "--log-level=warn"}},
      {{"ls", "--long"}, {"ls", "--long"}},
      {{"snapshots", "--json"}, {"snapshots", "--json"}},
      {{"dump", "--", "s"}, {"dump", "--", "s"}},
  };
  for (const auto& [given, sent] : cases) EXPECT_EQ(stop_line_arguments(given), sent) << given.front();
}

TEST(ShellQuote, QuotesOnlyWhatNeedsIt) {
  struct Case { std::string_view argument; std::string_view quoted; };
  // Plain options, paths and "a=b" pass unquoted. The empty string, spaces, backslashes, quotes
  // and non-ASCII bytes are quoted.
  const Case cases[] = {{"", "''"},
                        {"it's", "'it'\\''s'"},
                        {"C:\\Users\\x", "'C:\\Users\\x'"},
                        {"a=b", "a=b"},
                        {"--filter-last=3", "--filter-last=3"},
                        {"/tmp/x", "/tmp/x"},
                        {"caf\xC3\xA9", "'caf\xC3\xA9'"},
                        {"two words", "'two words'"}};
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.argument), c.quoted) << c.argument;

  Call call{.args = "-P p backup", .started = {}};
  // Without a binary or folder, the command shows as plain "rustic" with its recorded arguments.
  EXPECT_EQ(format_rustic_command(call), "rustic -P p backup");
  call.bin = "/opt/my rustic";
  call.dir = "/srv/x";
  // With both set, the folder comes first as a `cd`, and the binary path with a space is quoted.
  EXPECT_EQ(format_rustic_command(call), "cd /srv/x && '/opt/my rustic' -P p backup");
}

}  // namespace
}  // namespace quarrytide
