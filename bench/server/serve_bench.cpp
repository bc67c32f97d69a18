// The resident server at rest: `serve` with 10 collections (each backed up once at its start,
// the schedule then quiet until tomorrow), run by the real executable as a plain user against the
// rustic stand-in. Reported: its resident memory once idle, and how often its threads woke in a
// minute of rest (voluntary context switches of all its threads over 20 seconds, times three). A
// benchmark, never a test: it asserts nothing.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "e2e/standin_environment.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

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

void BM_ServeAtRest(benchmark::State& state) {
  TemporaryFolder root;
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
  ProgramOptions options = standin_options(root, {{"QUARRYTIDE_LISTEN", "127.0.0.1:0"},
                                                  {"XDG_RUNTIME_DIR", std::nullopt},
                                                  {"NOTIFY_SOCKET", std::nullopt}});
  options.working_directory = (root / "home").string();
  for (auto _ : state) {
    RunningProgram server({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QUARRYTIDE_EXE, "serve"},
                          options);
    // At rest once the ten first backups have ended.
    eventually([&] {
      const std::string said = server.out() + server.err();
      std::size_t ended = 0;
      for (std::size_t at = said.find("backed up"); at != std::string::npos; at = said.find("backed up", at + 1)) ++ended;
      return ended >= 10;
    }, std::chrono::seconds(120));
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

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
