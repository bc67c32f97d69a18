// What the whole `quarrytide` process adds to the rustic calls it makes, against the rustic
// stand-in: `backup -c collection-0` (one collection with a copy target), `backup --all` over 10
// such collections, and `due --all` over 10, 100 and 400 collections with nothing due. Each run is
// paired with a replay of the very calls it made, read back from the stand-in's call log: the same
// arguments, folders and environment, at the logged nice value. The replay of a backup runs the
// `--version` and `show-config` calls 8-way, as the profile loader does, and the others one after
// another in the log's order; the replay of `due` runs all of its calls 8-way. Reported: the
// medians of both times and of the pairs' ratios (quarrytide / replay). Everything the programs
// print goes to "quarrytide-bench-overhead.log" in the temporary folder. A benchmark, never a test: it asserts
// nothing about time. Load the disk meanwhile (a parallel `dd ... conv=fsync`) for the busy figures.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/try.hpp"
#include "bench_support/output_to_file.hpp"
#include "state/ledger_store.hpp"
#include "state/state_store.hpp"
#include "support/temporary_folder.hpp"

extern char** environ;

namespace quarrytide {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One program to run: its arguments, folder, environment and nice value.
struct Invocation {
  std::vector<std::string> argv;
  fs::path folder;
  std::map<std::string, std::string> environment;
  int nice = 0;
};

// Starts the program with its output appended to `output`; the child's id.
pid_t start(const Invocation& invocation, int output) {
  std::vector<std::string> pairs;
  for (const auto& [name, value] : invocation.environment) pairs.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (const auto& arg : invocation.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const auto& pair : pairs) envp.push_back(const_cast<char*>(pair.c_str()));
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) _exit(126);
    if (::chdir(invocation.folder.c_str()) != 0) _exit(126);
    if (invocation.nice != 0 && ::setpriority(PRIO_PROCESS, 0, invocation.nice) != 0) _exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return child;
}

bool finish(pid_t child) {
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

// Runs the invocations in order, `width` at a time: each one that ends makes room for the next.
void run_all(const std::vector<Invocation>& invocations, std::size_t width, int output) {
  std::size_t next = 0, running = 0;
  while (next < invocations.size() || running > 0) {
    while (running < width && next < invocations.size()) {
      if (start(invocations[next++], output) > 0) ++running;
    }
    int status = 0;
    if (::waitpid(-1, &status, 0) < 0) break;
    --running;
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string profile_text(const fs::path& repository, const std::string& extra) {
  return "[repository]\nrepository = \"" + repository.string() + "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n" +
         extra;
}

std::string collection_name(int index) { return "collection-" + std::to_string(index); }

// A machine of `count` collections, each backing up its own small folder and copying to
// "<collection>-usb", with the environment that `quarrytide` and the stand-in run in.
struct Machine {
  explicit Machine(int count, const std::string& global_env = "") {
    for (int i = 0; i < count; ++i) {
      const std::string name = collection_name(i);
      const fs::path source = root / "src" / name;
      fs::create_directories(source);
      for (int f = 0; f < 5; ++f) write_text_file(source / ("file" + std::to_string(f)), std::string(4096, 'a' + f));
      write_text_file(root / "config/rustic" / (name + ".toml"),
                      profile_text(root / "repos" / name, "[[backup.snapshots]]\nsources = [\"" + source.string() +
                                                              "\"]\n\n[copy]\ntargets = [\"" + name + "-usb\"]\n\n" +
                                                              global_env));
      write_text_file(root / "config/rustic" / (name + "-usb.toml"),
                      profile_text(root / "repos" / (name + "-usb"), global_env));
    }
    for (const char* folder : {"home", "etc", "standin", "state"}) fs::create_directories(root / folder);
    environment = {{"HOME", (root / "home").string()},
                   {"XDG_CONFIG_HOME", (root / "config").string()},
                   {"QUARRYTIDE_STATE_DIR", (root / "state").string()},
                   {"QUARRYTIDE_RUSTIC_BIN", RUSTIC_STANDIN_EXE},
                   {"RUSTIC_STANDIN_ETC_DIR", (root / "etc").string()},
                   {"RUSTIC_STANDIN_STATE_DIR", (root / "standin").string()},
                   {"RUSTIC_STANDIN_LOG", (root / "calls.log").string()},
                   {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                   {"LANGUAGE", "en"},
                   {"NO_COLOR", "1"},
                   {"TZ", "UTC"}};
    output = open_output_file("overhead");
  }
  ~Machine() {
    if (output >= 0) ::close(output);
  }

  // Runs `quarrytide` with the arguments; its time in seconds, the calls it made.
  std::pair<double, std::vector<Invocation>> run(const std::vector<std::string>& args) {
    const auto log = root / "calls.log";
    std::error_code ignored;
    const auto offset = fs::exists(log) ? fs::file_size(log, ignored) : 0;
    Invocation invocation{{QUARRYTIDE_EXE}, root.path(), environment, 0};
    invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
    const auto started = Clock::now();
    ok = finish(start(invocation, output)) && ok;
    const double spent = seconds_since(started);
    return {spent, calls_since(offset)};
  }

  // The calls logged from byte `offset` on, as the stand-in saw them.
  std::vector<Invocation> calls_since(std::uintmax_t offset) const {
    std::vector<Invocation> calls;
    std::ifstream in(root / "calls.log");
    in.seekg(static_cast<std::streamoff>(offset));
    for (std::string line; std::getline(in, line);) {
      auto json = nlohmann::json::parse(line, nullptr, false);
      if (json.is_discarded()) continue;
      Invocation call{json["argv"].get<std::vector<std::string>>(), json["cwd"].get<std::string>(), environment,
                      json.value("nice", 0)};
      call.environment.erase("QUARRYTIDE_RUSTIC_BIN");
      call.environment.erase("QUARRYTIDE_STATE_DIR");
      for (const auto& [name, value] : json["env"].items()) {
        if (value.is_string() && value.get<std::string>() != "***") call.environment[name] = value.get<std::string>();
      }
      call.environment.erase("RUSTIC_STANDIN_LOG");  // the replay is not logged
      calls.push_back(std::move(call));
    }
    return calls;
  }

  // Replays the calls: the loader's `--version` and `show-config` calls `loader_width` at a time,
  // the others `width` at a time; its time in seconds.
  double replay(const std::vector<Invocation>& calls, std::size_t loader_width, std::size_t width) {
    auto is_loader = [](const Invocation& call) {
      return std::ranges::any_of(call.argv, [](const std::string& arg) { return arg == "show-config" || arg == "--version"; });
    };
    const auto started = Clock::now();
    std::vector<Invocation> batch;
    bool loader = false;
    for (const Invocation& call : calls) {
      if (!batch.empty() && is_loader(call) != loader) {
        run_all(batch, loader ? loader_width : width, output);
        batch.clear();
      }
      loader = is_loader(call);
      batch.push_back(call);
    }
    run_all(batch, loader ? loader_width : width, output);
    return seconds_since(started);
  }

  TemporaryFolder root;
  std::map<std::string, std::string> environment;
  int output = -1;
  bool ok = true;
};

// Runs the pairs and reports them.
void measure(benchmark::State& state, Machine& machine, const std::vector<std::string>& args, std::size_t loader_width,
             std::size_t width) {
  std::vector<double> own, replayed, ratios;
  for (auto _ : state) {
    auto [spent, calls] = machine.run(args);
    const double again = machine.replay(calls, loader_width, width);
    state.SetIterationTime(spent);
    own.push_back(spent * 1000);
    replayed.push_back(again * 1000);
    ratios.push_back(again > 0 ? spent / again : 0);
    state.counters["calls"] = static_cast<double>(calls.size());
  }
  if (!machine.ok) state.SkipWithError(("quarrytide failed: see " + output_file_path("overhead").string()).c_str());
  state.counters["quarrytide_ms"] = median(own);
  state.counters["replay_ms"] = median(replayed);
  state.counters["ratio"] = median(ratios);
}

void BackupOfOneCollection(benchmark::State& state) {
  Machine machine(1);
  machine.run({"backup", "--all"});  // creates the repositories
  measure(state, machine, {"backup", "-c", collection_name(0)}, 8, 1);
}
BENCHMARK(BackupOfOneCollection)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BackupOfTenCollections(benchmark::State& state) {
  Machine machine(10);
  machine.run({"backup", "--all"});
  measure(state, machine, {"backup", "--all"}, 8, 1);
}
BENCHMARK(BackupOfTenCollections)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// `due --all` when nothing is due: every collection backed up and copied just now.
void DueOfManyCollections(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Machine machine(count, "[global.env]\nQUARRYTIDE_BACKUP_CRON = \"@daily\"\n");
  {
    auto store = QT_MUST(open_state_database(machine.root / "state"));
    const auto now = system_clock()->clock_now();
    const ResultRecord done{ResultLevel::Success, std::nullopt, "done", {}};
    std::vector<LedgerChange> changes;
    for (int i = 0; i < count; ++i) {
      const std::string name = collection_name(i);
      for (const StepKey& key : std::vector<StepKey>{SnapshotStep{name}, CopyStep{name, name + "-usb"}}) {
        changes.push_back(StepEnded{std::nullopt, key, done, RunStatus::Succeeded, now, now});
      }
      changes.push_back(NewestSnapshot{name, now});
      changes.push_back(LagMeasured{name, name + "-usb", false, std::nullopt, now});
    }
    QT_MUST(apply_ledger_change(store, changes));
  }
  machine.run({"due", "--all"});  // lists the repositories once
  measure(state, machine, {"due", "--all"}, 8, 8);
  state.counters["ms_per_collection"] = state.counters["quarrytide_ms"] / count;
}
BENCHMARK(DueOfManyCollections)->Arg(10)->Arg(100)->Arg(400)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quarrytide
BENCHMARK_MAIN();
