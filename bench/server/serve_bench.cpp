// The resident server with 10 collections (each backed up once at its start, the schedule then
// quiet until tomorrow), run by the real executable as a plain user against the rustic stand-in.
// Reported: its resident memory once idle, how often its threads woke in a minute of rest
// (voluntary context switches of all its threads over 20 seconds, times three), and the time to
// the first byte of the overview. A benchmark, never a test: it asserts nothing.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "e2e/standin_environment.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"
#include "support/web_login.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

// A number field ("VmRSS:", "voluntary_ctxt_switches:") of a /proc status file.
long status_field(const fs::path& status, const std::string& name) {
  std::ifstream file(status);
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  }
  return 0;
}

long voluntary_switches(int pid) {
  long total = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    total += status_field(task.path() / "status", "voluntary_ctxt_switches:");
  }
  return total;
}

// Ten collections with a daily schedule, their folders given to the plain user the server runs as.
struct TenCollections {
  TenCollections() {
    for (const char* folder : {"config/rustic", "state", "standin", "etc", "home", "repos", "src"}) fs::create_directories(root / folder);
    for (int i = 0; i < 10; ++i) {
      const std::string name = "collection-" + std::to_string(i);
      fs::create_directories(root / "src" / name);
      write_text_file(root / "src" / name / "file.txt", name);
      write_text_file(root / "config/rustic" / (name + ".toml"),
                      "[global.env]\nQUARRYTIDE_BACKUP_CRON = \"@daily\"\n\n[repository]\nrepository = \"" +
                          (root / "repos" / name).string() + "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n"
                          "[[backup.snapshots]]\nsources = [\"" + (root / "src" / name).string() + "\"]\n");
    }
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    run_program({"/bin/chown", "-R", "65534:65534", (root / "config").string(), (root / "state").string(),
                 (root / "standin").string(), (root / "etc").string(), (root / "home").string(), (root / "repos").string(),
                 (root / "src").string()});
    options = standin_options(root, {{"QUARRYTIDE_LISTEN", "127.0.0.1:0"},
                                     {"XDG_RUNTIME_DIR", std::nullopt},
                                     {"NOTIFY_SOCKET", std::nullopt}});
    options.working_directory = (root / "home").string();
  }

  // `serve` as the plain user.
  std::unique_ptr<RunningProgram> serve() const {
    return std::make_unique<RunningProgram>(
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QUARRYTIDE_EXE, "serve"},
        options);
  }

  TemporaryFolder root;
  ProgramOptions options;
};

// Waits until the ten first backups have ended.
void wait_for_ten_backups(const RunningProgram& server) {
  eventually([&] {
    const std::string said = server.out() + server.err();
    std::size_t ended = 0;
    for (std::size_t at = said.find("backed up"); at != std::string::npos; at = said.find("backed up", at + 1)) ++ended;
    return ended >= 10;
  }, std::chrono::seconds(120));
}

void BM_ServeAtRest(benchmark::State& state) {
  const TenCollections collections;
  for (auto _ : state) {
    const auto running = collections.serve();
    RunningProgram& server = *running;
    // At rest once the ten first backups have ended.
    wait_for_ten_backups(server);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const fs::path status = "/proc/" + std::to_string(server.pid()) + "/status";
    state.counters["idle_rss_mb"] = static_cast<double>(status_field(status, "VmRSS:")) / 1024.0;
    const long before = voluntary_switches(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(20));
    state.counters["wakeups_per_minute"] = static_cast<double>(voluntary_switches(server.pid()) - before) * 3.0;
    server.signal(SIGTERM);
    server.wait_for_exit(std::chrono::seconds(30));
  }
}
BENCHMARK(BM_ServeAtRest)->Iterations(1)->Unit(benchmark::kSecond);

// The time to the first byte of the overview (GET / as a logged-in browser navigates to it) with
// the ten collections backed up once: curl's start-transfer time over 100 new connections, one
// after another; reported as the median and the 90th percentile in milliseconds.
void BM_OverviewFirstByte(benchmark::State& state) {
  const TenCollections collections;
  for (auto _ : state) {
    const auto server = collections.serve();
    wait_for_ten_backups(*server);
    std::smatch named;
    const std::string said = server->out() + server->err();
    if (!std::regex_search(said, named, std::regex("Web UI on (http://127\\.0\\.0\\.1:[0-9]+/)"))) {
      state.SkipWithError("no start line");
      break;
    }
    const std::string base = named[1].str();
    const auto cookie = log_in_to_serve(base, read_text_file(collections.root / "state/admin-token"));
    if (!cookie) {
      state.SkipWithError("no session");
      break;
    }
    std::vector<double> times;
    for (int i = 0; i < 100; ++i) {
      const auto timed = run_program({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_starttransfer}",
                                      "--cookie", *cookie, "-H", "Accept: text/html", base});
      std::istringstream fields(timed.out);
      int status = 0;
      double seconds = 0;
      if (fields >> status >> seconds && status == 200) times.push_back(seconds * 1000.0);
    }
    std::ranges::sort(times);
    state.counters["answered"] = static_cast<double>(times.size());
    state.counters["median_ms"] = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["p90_ms"] = times.empty() ? 0.0 : times[times.size() * 9 / 10];
    server->signal(SIGTERM);
    server->wait_for_exit(std::chrono::seconds(30));
  }
}
BENCHMARK(BM_OverviewFirstByte)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
