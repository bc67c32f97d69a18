// The wall time of loading a configuration of 50 profiles (25 collections, each with a copy
// target) through the rustic stand-in: one `show-config` child per profile, beside the same
// children started straight from the benchmark, 8 at once. Run by hand:
//   build/bench/profiles_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "profiles/configuration.hpp"
#include "rustic/bin.hpp"
#include "rustic/cli.hpp"
#include "sys/child_process.hpp"
#include "support/scoped_working_folder.hpp"
#include "support/standin_home.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

// A user profile folder of 25 collections, each with a copy target, and the environment that
// makes the stand-in read it; our current folder is a work folder inside, for as long as it lives.
struct FiftyProfiles : StandinHome {
  FiftyProfiles() {
    for (int index = 0; index < 25; ++index) {
      std::string name = "collection-" + std::to_string(index);
      write_text_file(user / (name + ".toml"), "[repository]\nrepository = \"" + (root / name).string() +
                                                   "\"\n\n[[backup.snapshots]]\nsources = [\"" +
                                                   root.path().string() + "\"]\n\n[copy]\ntargets = [\"" + name +
                                                   "-usb\"]\n");
      write_text_file(user / (name + "-usb.toml"),
                      "[repository]\nrepository = \"" + (root / (name + "-usb")).string() + "\"\n");
      names.push_back(name);
      names.push_back(name + "-usb");
    }
  }

  std::vector<std::string> names;
  ScopedWorkingFolder work{root / "work"};
};

void LoadFiftyProfiles(benchmark::State& state) {
  FiftyProfiles profiles;
  for (auto _ : state) {
    auto configuration = prepare_rustic_and_profiles(
        {.stall_timeout = std::chrono::minutes(1), .platform = &profiles.platform}, nullptr);
    if (!configuration || configuration->profiles.size() != 50) {
      state.SkipWithError(configuration ? "not every profile loaded" : to_text(configuration.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(configuration->profiles);
  }
}
BENCHMARK(LoadFiftyProfiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for the benchmark above: the same `show-config` children, started straight from here
// by 8 threads at once, without reading their answers.
void ShowConfigFiftyTimesEightAtOnce(benchmark::State& state) {
  FiftyProfiles profiles;
  auto program = locate_rustic(profiles.platform);
  if (!program) {
    state.SkipWithError("no rustic stand-in");
    return;
  }
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread) {
      threads.emplace_back([&] {
        for (std::size_t index = next++; index < profiles.names.size(); index = next++) {
          auto answered = sys::run_child_captured({.program = *program,
                                                   .arguments = {"-P", profiles.names[index], "show-config"},
                                                   .environment = rustic_environment(),
                                                   .folder = profiles.user},
                                                  std::chrono::minutes(1));
          if (!answered || answered->exit.exit_code != 0) failed = true;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    if (failed) {
      state.SkipWithError("a show-config call failed");
      break;
    }
  }
}
BENCHMARK(ShowConfigFiftyTimesEightAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
