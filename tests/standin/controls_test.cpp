// Scenario controls and the call log of the stand-in.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/version.hpp"
#include "standin_fixture.hpp"

extern char** environ;

namespace standin_test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A stand-in started in the background: standard input is the null device, stdout and stderr are
// pipes the test reads.
class Background {
 public:
  // Inherited variables are kept unless `environment` names them. An entry whose value is
  // empty-optional therefore removes the variable, and the others set it.
  Background(const std::vector<std::string>& args, const Environment& environment, const fs::path& cwd) {
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      if (!environment.contains(text.substr(0, text.find('=')))) env_texts.push_back(text);
    }
    for (const auto& [name, value] : environment) {
      if (value) env_texts.push_back(name + "=" + *value);
    }
    std::vector<std::string> argv_texts = {RUSTIC_STANDIN_EXE};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    // The pointers refer into `argv_texts` and `env_texts`, so both vectors must outlive the
    // `posix_spawn` call.
    auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> list;
      for (auto& text : texts) list.push_back(text.data());
      list.push_back(nullptr);
      return list;
    };
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child, except where `adddup2` places them on
    // descriptors 1 and 2, which clears the flag.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends so reads reach end of file once the child and any
    // descendants close theirs.
    close(out[1]);
    close(err[1]);
    out_fd = out[0];
    err_fd = err[0];
  }

  // A child not yet reaped is killed and waited for, so no process outlives the test.
  ~Background() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      (void)wait_status();
    }
    close(out_fd);
    close(err_fd);
  }

  // Reads stderr until it holds `text`.
  void await_stderr(const std::string& text) {
    char buffer[4096];
    // Text accumulates in `err_text` across calls, so a later wait also sees earlier output.
    // `ASSERT_GT` stops the loop at end of file or on a read error.
    while (err_text.find(text) == std::string::npos) {
      ssize_t n = read(err_fd, buffer, sizeof buffer);
      ASSERT_GT(n, 0) << err_text;
      err_text.append(buffer, static_cast<size_t>(n));
    }
  }

  int wait_status() {
    int status = 0;
    waitpid(pid, &status, 0);
    // Resetting `pid` keeps the destructor from killing or waiting again.
    pid = -1;
    return status;
  }

  // Reads the cumulative `rchar` and `wchar` counters of the running child. Either stays -1 if its
  // key is missing. Comparing two readings shows whether the process did any I/O in between.
  std::pair<long, long> io() const {
    std::istringstream in(read_text_file(fs::path("/proc") / std::to_string(pid) / "io"));
    long read_chars = -1, written_chars = -1;
    for (std::string key; in >> key;) {
      long value = 0;
      in >> value;
      if (key == "rchar:") read_chars = value;
      if (key == "wchar:") written_chars = value;
    }
    return {read_chars, written_chars};
  }

  pid_t pid = -1;
  int out_fd = -1, err_fd = -1;
  std::string err_text;
};

class ControlTest : public StandinTest {
 protected:
  // Starts from the base test environment, with `extra` overriding it, and runs in `root()/work`.
  std::unique_ptr<Background> start(const std::vector<std::string>& args, const Environment& extra) {
    Environment environment = base_environment();
    for (const auto& [name, value] : extra) environment[name] = value;
    return std::make_unique<Background>(args, environment, root() / "work");
  }
};

TEST_F(ControlTest, FailuresExitCodesAndTexts) {
  home_profile();
  write_text_file(src() / "f", "f");
  ok({"-P", "home", "init"});
  profile("usb", "[repository]\nrepository = \"" + repo().string() + "\"\npassword = \"secret\"\n");

  // The failure control is limited to profiles `usb` and `other`, so the `home` run succeeds while
  // the `usb` run exits with 4.
  Environment only_usb = {{"RUSTIC_STANDIN_FAIL_SNAPSHOTS", "4"}, {"RUSTIC_STANDIN_FAIL_SNAPSHOTS_FOR", "usb,other"}};
  EXPECT_EQ(rustic({"-P", "home", "snapshots"}, only_usb).exit_code, 0);
  auto failed = rustic({"-P", "usb", "snapshots"}, only_usb);
  EXPECT_EQ(failed.exit_code, 4);
  EXPECT_TRUE(failed.err.ends_with("error: `rustic_core` experienced an error related to `the backend`.\n\nMessage:\n"
                                   "simulated failure of `snapshots`\n\n\nSome additional details ...\n\n"))
      << failed.err;

  // An empty `FAIL_REPORT_BACKUP` keeps the error report off stderr, leaving only the config line.
  auto quiet = rustic({"-P", "home", "backup"}, {{"RUSTIC_STANDIN_FAIL_BACKUP", "3"}, {"RUSTIC_STANDIN_FAIL_REPORT_BACKUP", ""}});
  EXPECT_EQ(quiet.exit_code, 3);
  EXPECT_EQ(quiet.err, "[INFO] using config " + (user_folder() / "home.toml").string() + "\n");
  EXPECT_TRUE(fs::is_empty(repo() / "snapshots")) << "a simulated failure changes nothing";

  // `FAIL_TIMES=1` fails only the first call of a subcommand: the second `snapshots` succeeds,
  // while the first `repoinfo` still fails.
  Environment once = {{"RUSTIC_STANDIN_FAIL", "1"}, {"RUSTIC_STANDIN_FAIL_TIMES", "1"}};
  EXPECT_EQ(rustic({"-P", "home", "snapshots"}, once).exit_code, 1);
  EXPECT_EQ(rustic({"-P", "home", "snapshots"}, once).exit_code, 0);
  EXPECT_EQ(rustic({"-P", "home", "repoinfo"}, once).exit_code, 1) << "counted per subcommand";

  auto exited = rustic({"-P", "home", "backup"}, {{"RUSTIC_STANDIN_EXIT", "7"}});
  EXPECT_EQ(exited.exit_code, 7);
  EXPECT_FALSE(fs::is_empty(repo() / "snapshots")) << "the work is done before the exit code";

  write_text_file(root() / "lines.txt", "from a file\n");
  // Output before and after the command is added, the after-text is read from a file via `@`, and
  // `CRLF` turns every newline into CRLF, on stdout and stderr alike.
  auto shaped = rustic({"-P", "home", "cat", "config"},
                       {{"RUSTIC_STANDIN_STDERR_CAT", "warning: odd\n"},
                        {"RUSTIC_STANDIN_STDOUT_BEFORE", "note\n"},
                        {"RUSTIC_STANDIN_STDOUT_AFTER", "@" + (root() / "lines.txt").string()},
                        {"RUSTIC_STANDIN_CRLF", "1"}});
  EXPECT_EQ(shaped.out, "note\r\n" + read_text_file(repo() / "config") + "\r\nfrom a file\r\n");
  EXPECT_TRUE(shaped.err.ends_with("\r\nwarning: odd\r\n")) << shaped.err;
  auto replaced = rustic({"-P", "home", "--json-progress", "backup"}, {{"RUSTIC_STANDIN_STDOUT", "{\"index\":null}"}});
  EXPECT_EQ(replaced.exit_code, 0);
  EXPECT_EQ(replaced.out, "{\"index\":null}");

  // Each invalid control value must exit with 125, print the bad-control message and write nothing
  // to stdout.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"RUSTIC_STANDIN_EXIT", "many"}, {"RUSTIC_STANDIN_DELAY", "soon"}, {"RUSTIC_STANDIN_STDOUT", "@/no/such/file"}}) {
    auto bad = rustic({"-P", "home", "snapshots"}, {{name, value}});
    EXPECT_EQ(bad.exit_code, 125) << name;
    EXPECT_TRUE(bad.err.starts_with("error: bad scenario control " + name + ": ")) << bad.err;
    EXPECT_EQ(bad.out, "");
  }
}

TEST_F(ControlTest, ControlFileBeatsTheEnvironmentAndIsReadEachTime) {
  fs::path file = root() / "controls";
  // The file value overrides the environment, and `NOT_A_CONTROL` is ignored.
  write_text_file(file, "# comment\n\nRUSTIC_STANDIN_VERSION=0.13.0-beta.1\nNOT_A_CONTROL=1\n");
  Environment environment = {{"RUSTIC_STANDIN_CONTROLS", file.string()}, {"RUSTIC_STANDIN_VERSION", "0.11.2"}};
  EXPECT_EQ(ok({"--version"}, environment), "rustic 0.13.0-beta.1\n");
  // Rewriting the file changes the next run, and `VERSION_OUTPUT` replaces the whole output,
  // without a newline.
  write_text_file(file, "RUSTIC_STANDIN_VERSION_OUTPUT=rustic\n");
  EXPECT_EQ(ok({"--version"}, environment), "rustic");
}

TEST_F(ControlTest, DelayKeepsCountersMovingWhileStallFreezesThem) {
  auto delayed = start({"--version"}, {{"RUSTIC_STANDIN_DELAY_VERSION", "30s"}, {"RUSTIC_STANDIN_STDERR", "ready\n"}});
  delayed->await_stderr("ready\n");
  auto before = delayed->io();
  // Polls for up to ten seconds until the counters move, instead of using a fixed sleep.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (delayed->io() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_NE(delayed->io(), before);

  auto stalled = start({"--version"}, {{"RUSTIC_STANDIN_STALL_VERSION", "forever"}, {"RUSTIC_STANDIN_STDERR", "ready\n"}});
  stalled->await_stderr("ready\n");
  auto frozen = stalled->io();
  std::this_thread::sleep_for(400ms);  // nothing to wait for: the point is that nothing happens
  EXPECT_EQ(stalled->io(), frozen);
  kill(stalled->pid, SIGKILL);
  int status = stalled->wait_status();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(ControlTest, StopSignalsEndWithExitZeroAndTheLogLine) {
  const std::string line = "[INFO] Ctrl-C received, shutting down...\n";
  // Each of the three signals must print the info line and still exit with 0.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    auto child = start({"--version"}, {{"RUSTIC_STANDIN_STALL_VERSION", "forever"}, {"RUSTIC_STANDIN_STDERR", "ready\n"}});
    child->await_stderr("ready\n");
    kill(child->pid, signal);
    child->await_stderr(line);
    const int status = child->wait_status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal;
  }
  // Below the info level the line is left out; the exit stays 0.
  auto quiet = start({"--log-level", "warn", "--version"},
                     {{"RUSTIC_STANDIN_STALL_VERSION", "forever"}, {"RUSTIC_STANDIN_STDERR", "ready\n"}});
  quiet->await_stderr("ready\n");
  kill(quiet->pid, SIGTERM);
  const int status = quiet->wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char rest[256];
  // After the exit, reading stderr must give end of file with nothing left, showing the info line
  // was left out.
  const ssize_t n = read(quiet->err_fd, rest, sizeof rest);
  EXPECT_EQ(n, 0) << std::string(rest, static_cast<size_t>(std::max<ssize_t>(n, 0)));
}

TEST_F(ControlTest, DelayOfAByteMovingCommandWritesGrowingStatusLines) {
  home_profile();
  write_text_file(src() / "f", "f");
  ok({"-P", "home", "init"});
  auto out = ok({"-P", "home", "--json-progress", "--progress-interval", "100ms", "backup"},
                {{"RUSTIC_STANDIN_DELAY_BACKUP", "450ms"}});
  double growing = 0;
  for (const auto& line : lines_of(out)) {
    auto status = Json::parse(line);
    // Only status lines with a `total_bytes` of 450 are checked. Their `percent_done` must never
    // decrease and must end above zero, and the last line must be the summary.
    if (status["message_type"] != "status" || status["total_bytes"] != 450) continue;
    EXPECT_GE(status.value("percent_done", 0.0), growing);
    growing = status.value("percent_done", 0.0);
  }
  EXPECT_GT(growing, 0.0);
  EXPECT_EQ(Json::parse(lines_of(out).back())["message_type"], "summary");
}

TEST_F(ControlTest, IgnoringSigtermLeavesOnlySigkill) {
  auto child = start({"--version"}, {{"RUSTIC_STANDIN_DELAY", "60s"}, {"RUSTIC_STANDIN_IGNORE_SIGTERM_VERSION", "1"},
                                     {"RUSTIC_STANDIN_STDERR", "ready\n"}});
  child->await_stderr("ready\n");
  // SIGTERM and SIGINT are both ignored, so only SIGKILL ends the child, as its status shows.
  kill(child->pid, SIGTERM);
  kill(child->pid, SIGINT);
  kill(child->pid, SIGKILL);
  int status = child->wait_status();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(ControlTest, SlowStreamArrivesInPieces) {
  auto child = start({"--version"}, {{"RUSTIC_STANDIN_SLOW", "1/30ms"}});
  std::string out;
  int reads = 0;
  char buffer[64];
  ssize_t n;
  // Reads until end of file. The whole version line must arrive, but spread over at least two
  // reads.
  while ((n = read(child->out_fd, buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<size_t>(n));
    ++reads;
  }
  EXPECT_EQ(out, "rustic 0.11.4\n");
  EXPECT_GE(reads, 2);
}

TEST_F(ControlTest, GrandchildKeepsThePipesOpenAfterTheExit) {
  auto child = start({"--version"}, {{"RUSTIC_STANDIN_GRANDCHILD_VERSION", "3s"}});
  int status = child->wait_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // After the child has exited, a zero-timeout poll reports no hang-up, because the grandchild
  // still holds the write end of stdout.
  pollfd descriptor{child->out_fd, POLLIN, 0};
  ASSERT_EQ(poll(&descriptor, 1, 0), 1);
  EXPECT_EQ(descriptor.revents & POLLHUP, 0) << "the grandchild still holds stdout";
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(child->out_fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  EXPECT_TRUE(out.starts_with("rustic 0."));
}

TEST_F(ControlTest, CallLogRecordsEveryInvocationOnItsOwnLine) {
  home_profile();
  fs::path log = root() / "calls.log";
  Environment environment = {{"RUSTIC_STANDIN_LOG", log.string()}, {"RUSTIC_PASSWORD", "hidden"}, {"NO_COLOR", "1"},
                             {"EXTRA_TOKEN", "t"}, {"RUSTIC_STANDIN_LOG_ENV", "EXTRA_TOKEN"}};
  std::vector<std::thread> threads;
  // Eight concurrent runs, half of them with an invalid option, must each still log exactly one
  // line.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { (void)rustic({"-P", "home", "show-config", i % 2 ? "--bad" : "--log-level=warn"}, environment); });
  }
  for (auto& thread : threads) thread.join();
  auto lines = lines_of(read_text_file(log));
  ASSERT_EQ(lines.size(), 8u);
  for (const auto& line : lines) {
    auto entry = Json::parse(line);
    EXPECT_EQ(entry["subcommand"], "show-config");
    EXPECT_EQ(entry["profiles"], Json::array({"home"}));
    EXPECT_EQ(entry["config_files"], Json::array({(user_folder() / "home.toml").string()}));
    EXPECT_EQ(entry["cwd"], (root() / "work").string());
    // Runs started through `rustic()` log `pipe`, while those started through `Background` log
    // `null`.
    EXPECT_EQ(entry["stdin"], "pipe");
    EXPECT_EQ(entry["env"]["RUSTIC_PASSWORD"], "***");
    EXPECT_EQ(entry["env"]["EXTRA_TOKEN"], "***");
    EXPECT_EQ(entry["env"]["NO_COLOR"], "1");
    // Control variables never appear in `env`, but their names do appear in `env_names`. A
    // variable that was never set appears in neither.
    EXPECT_FALSE(entry["env"].contains("RUSTIC_STANDIN_LOG"));
    auto names = entry["env_names"];
    EXPECT_NE(std::find(names.begin(), names.end(), "RUSTIC_STANDIN_LOG"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "RUSTIC_REPOSITORY"), names.end());
    EXPECT_EQ(entry["argv"][0], RUSTIC_STANDIN_EXE);
    EXPECT_TRUE(entry["time"].get<std::string>().ends_with("+00:00"));
  }

  fs::remove(log);
  environment["RUSTIC_STANDIN_STALL"] = "forever";
  auto stalled = start({"--version"}, environment);
  std::string text;
  while ((text = read_text_file(log)).empty()) std::this_thread::sleep_for(10ms);
  auto entry = Json::parse(lines_of(text).at(0));
  EXPECT_EQ(entry["subcommand"], "--version");
  EXPECT_EQ(entry["profiles"], Json::array());
  EXPECT_EQ(entry["config_files"], Json::array());
  EXPECT_EQ(entry["stdin"], "null");
  EXPECT_EQ(entry["pid"], stalled->pid);
}

}  // namespace
}  // namespace standin_test
