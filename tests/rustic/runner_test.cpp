// The runner against small shell scripts standing in for rustic: each test points
// QUARRYTIDE_RUSTIC_BIN at its own script.
#include "rustic/runner.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/recording_sink.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

class RunnerTest : public ::testing::Test {
 protected:
  // Installs `body` as the rustic executable of this test.
  void use_script(const std::string& body) {
    auto script = dir / "bin/rustic";
    write_text_file(script, "#!/bin/sh\n" + body);
    chmod(script.c_str(), 0755);
    setenv("QUARRYTIDE_RUSTIC_BIN", script.c_str(), 1);
  }

  std::expected<RusticOutput, RunnerError> run(std::vector<std::string> args, std::chrono::nanoseconds stall = 60s,
                                               const ProgressCallback* progress = nullptr, bool count = false) {
    SystemRusticRunner runner(stall);
    RusticInvocation invocation{.profile = "my profile", .folder = dir.path(), .args = std::move(args),
                                .count_output = count};
    return runner.run(invocation, sink, progress);
  }

  TemporaryFolder dir;
  RecordingSink sink;
};

TEST_F(RunnerTest, CollectsOutputAndRecordsTheCall) {
  use_script(
      "printf 'first\\nsecond\\r\\n'\n"
      "printf '[WARN] careful\\n' >&2\n"
      "printf 'last without newline'\n"
      "printf 'error: broken' >&2\n"
      "exit 3\n");
  auto output = run({"backup", "it's"});
  ASSERT_TRUE(output) << to_long_text(output.error());
  EXPECT_EQ(output->stdout_text, "first\nsecond\nlast without newline\n");
  EXPECT_EQ(output->command, "backup");
  EXPECT_EQ(output->exit_code, 3);
  EXPECT_FALSE(output->success);
  EXPECT_EQ(output->errors.warnings, (std::vector<std::string>{"careful"}));
  EXPECT_EQ(output->errors.error_line, "broken");

  ASSERT_EQ(sink.calls.size(), 1u);
  const Call& call = sink.calls[0];
  EXPECT_EQ(call.args, "-P 'my profile' backup 'it'\\''s'");
  EXPECT_EQ(call.dir, dir.path().string());
  EXPECT_EQ(call.exit, "3");
  EXPECT_GT(call.secs, 0);
  // The announcement, then rustic's log lines, tied to the call.
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0], (std::pair<std::optional<size_t>, std::string>{0, "[my profile] rustic backup it's"}));
  EXPECT_EQ(sink.lines[1].second, "[my profile] [WARN] careful");
  EXPECT_EQ(sink.lines[2].second, "[my profile] error: broken");
}

TEST_F(RunnerTest, PreparesTheChildsEnvironmentAndFolder) {
  setenv("RUSTIC_REPOSITORY", "/elsewhere", 1);
  setenv("RUSTIC_PASSWORD", "kept", 1);
  setenv("QUARRYTIDE_ADMIN_TOKEN", "secret", 1);
  setenv("NO_COLOR", "", 1);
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
  EXPECT_NE(text.find("\n10\n"), std::string::npos) << "runs at nice 10";
}

TEST_F(RunnerTest, FeedsProgressAndAsksForIt) {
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
  EXPECT_EQ(output->stdout_text, "progress env: unset\n");
  EXPECT_EQ(sink.calls[0].args, "-P 'my profile' --json-progress --progress-interval 1s backup");
}

TEST_F(RunnerTest, CountsOutputWithoutKeepingIt) {
  use_script("head -c 200000 /dev/zero\n");
  auto output = run({"dump"}, 60s, nullptr, true);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_bytes, 200000u);
  EXPECT_TRUE(output->stdout_text.empty());
}

TEST_F(RunnerTest, KillsASilentChildAndItsChildren) {
  auto pid_file = dir / "grandchild";
  use_script("sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  auto started = std::chrono::steady_clock::now();
  auto output = run({"check"}, 2s);
  ASSERT_FALSE(output);
  auto* error = std::get_if<RusticError>(&output.error().reason);
  ASSERT_TRUE(error && error->is<RusticError::Stalled>());
  EXPECT_EQ(error->get<RusticError::Stalled>()->command, "check");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(sink.calls[0].exit, to_long_text(RunnerError{*error}));

  int grandchild = std::atoi(read_text_file(pid_file).c_str());
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  // A killed process that nobody has reaped yet is a zombie: it no longer runs.
  auto stopped = [&] {
    std::string stat = read_text_file("/proc/" + std::to_string(grandchild) + "/stat");
    size_t state = stat.rfind(')');
    return stat.empty() || (state != std::string::npos && state + 2 < stat.size() && stat[state + 2] == 'Z');
  };
  for (int i = 0; i < 250 && !gone; ++i) {
    gone = stopped();
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the grandchild outlived the stop";
}

TEST_F(RunnerTest, KeepsAChildThatOnlyWritesToDisk) {
  auto data = dir / "data";
  use_script("i=0\nwhile [ $i -lt 25 ]; do head -c 4096 /dev/zero >> '" + data.string() +
             "'; sleep 0.1; i=$((i+1)); done\n");
  auto output = run({"backup"}, 1s);
  ASSERT_TRUE(output) << to_long_text(output.error());
  EXPECT_TRUE(output->success);
}

TEST_F(RunnerTest, StopsWhenTheStepIsCancelled) {
  use_script("sleep 30\n");
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    sink.stop_asked = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto output = run({"prune"});
  canceller.join();
  ASSERT_FALSE(output);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(sink.calls[0].exit, "cancelled");

  // Already marked before the start: nothing runs, the call still shows the command.
  auto refused = run({"prune"});
  ASSERT_FALSE(refused);
  ASSERT_EQ(sink.calls.size(), 2u);
  EXPECT_EQ(sink.calls[1].exit, "cancelled");
}

TEST_F(RunnerTest, ReportsAMissingExecutable) {
  setenv("QUARRYTIDE_RUSTIC_BIN", (dir / "nowhere/rustic").c_str(), 1);
  auto output = run({"backup"});
  ASSERT_FALSE(output);
  auto* error = std::get_if<RusticError>(&output.error().reason);
  ASSERT_TRUE(error && error->is<RusticError::CannotRun>());
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].exit, to_long_text(*error));
}

TEST(ChildLines, SplitAtLineFeedsOnly) {
  std::string pending;
  EXPECT_TRUE(split_child_lines(pending, "par").empty());
  EXPECT_EQ(split_child_lines(pending, "tial\r\n\nnext"), (std::vector<std::string>{"partial", ""}));
  EXPECT_EQ(split_child_lines(pending, "\xff\n"), (std::vector<std::string>{"next\xEF\xBF\xBD"}));
  EXPECT_EQ(flush_child_line(pending), std::nullopt);
  split_child_lines(pending, "tail\r");
  EXPECT_EQ(flush_child_line(pending), "tail");
}

TEST(DryRunArguments, MarkWhatChangesAndRefuseWhatCreates) {
  using Arguments = std::vector<std::string>;
  struct Case {
    Arguments given;
    std::optional<Arguments> sent;  // none: refused as a creation
  };
  const Case cases[] = {
      {{"backup", "--json"}, Arguments{"--dry-run", "backup", "--json"}},
      {{"copy", "0a1b2c3d", "--target", "usb"}, Arguments{"--dry-run", "copy", "0a1b2c3d", "--target", "usb"}},
      {{"forget", "--json", "--keep-id", "0a1b2c3d"}, Arguments{"--dry-run", "forget", "--json", "--keep-id", "0a1b2c3d"}},
      {{"prune"}, Arguments{"--dry-run", "prune"}},
      {{"restore", "--dry-run", "0a1b:/x", "/x"}, Arguments{"restore", "--dry-run", "0a1b:/x", "/x"}},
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

TEST(ShellQuote, QuotesOnlyWhatNeedsIt) {
  struct Case { std::string_view argument; std::string_view quoted; };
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
  EXPECT_EQ(format_rustic_command(call), "rustic -P p backup");
  call.bin = "/opt/my rustic";
  call.dir = "/srv/x";
  EXPECT_EQ(format_rustic_command(call), "cd /srv/x && '/opt/my rustic' -P p backup");
}

}  // namespace
}  // namespace quarrytide
