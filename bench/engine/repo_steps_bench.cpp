// How long a backup run of a collection with two copy targets takes through the rustic stand-in:
// the backup, two copies, three forgets and the listings and measurements between them. A
// benchmark, never a test: it asserts nothing about time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "engine/run_driver.hpp"
#include "engine/run_registry.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "state/run_rows.hpp"
#include "state/state_store.hpp"
#include "bench_support/output_to_file.hpp"
#include "support/standin_home.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

// Repository path, fixed password and a forget rule keeping the last 3 snapshots, then `extra`
// appended as further tables.
std::string profile(const fs::path& repository, const std::string& extra) {
  return "[repository]\nrepository = \"" + repository.string() + "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n" +
         extra;
}

void BackupRunWithTwoTargets(benchmark::State& state) {
  const StandinHome standin;
  const TemporaryFolder& root = standin.root;
  // The stderr of the runs goes to "quarrytide-bench-backup-run.log" in the temporary folder for
  // the whole function.
  const OutputToFile quiet("backup-run");
  const fs::path& user = standin.user;
  for (int i = 0; i < 20; ++i) {
    // 20 files of 4096 bytes, file i filled with the letter 'a' + i.
    write_text_file(root.path() / "src" / ("file" + std::to_string(i)), std::string(4096, 'a' + i));
  }
  // "home" backs up src and copies to "usb" and "nas", whose profiles name only a repository.
  write_text_file(user / "home.toml",
                  profile(root.path() / "repo-home", "[[backup.snapshots]]\nsources = [\"" + (root.path() / "src").string() +
                                                         "\"]\n\n[copy]\ntargets = [\"usb\", \"nas\"]\n"));
  write_text_file(user / "usb.toml", profile(root.path() / "repo-usb", ""));
  write_text_file(user / "nas.toml", profile(root.path() / "repo-nas", ""));

  auto services = std::make_shared<Services>();
  services->registry = std::make_shared<RunRegistry>();
  auto configuration = prepare_rustic_and_profiles(
      {.stall_timeout = std::chrono::minutes(1), .selection = {}, .platform = &standin.platform}, services);
  if (!configuration) {
    state.SkipWithError("the profiles did not load");
    return;
  }
  // A state store in its own folder, handed to the configuration's services before any run.
  auto store = open_state_database(root.path() / "qstate");
  if (!store) {
    state.SkipWithError("no state store");
    return;
  }
  configuration->services->use_store(*store);
  const Collection home = *find_collection(*configuration, "home");
  std::int64_t round = 0;
  for (auto _ : state) {
    // A new counter value (1, 2, …) in src/changed gives every round's backup a changed file to
    // snapshot.
    write_text_file(root.path() / "src/changed", std::to_string(++round));
    // A fresh InflightSet each round, so no round sees another's entries.
    InflightSet inflight;
    auto report =
        run_steps(*configuration, home,
                  reserve_run(*configuration->services->store, "home", request::Backup{}, Trigger::Cli), inflight);
    benchmark::DoNotOptimize(report);
  }
}
// A fixed 5 rounds, since each full run with copies and forgets is slow.
BENCHMARK(BackupRunWithTwoTargets)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quarrytide
