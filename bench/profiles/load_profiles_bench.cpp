// The wall time of loading a configuration of 50 profiles (25 collections, each with a copy
// target) through the rustic stand-in: one `show-config` child per profile. Run by hand:
//   build/bench/engine_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "profiles/configuration.hpp"
#include "support/fake_platform.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

void LoadFiftyProfiles(benchmark::State& state) {
  TemporaryFolder root;
  ScopedEnvironment environment;
  environment.set("QUARRYTIDE_RUSTIC_BIN", RUSTIC_STANDIN_EXE);
  environment.set("HOME", (root / "home").string());
  environment.set("XDG_CONFIG_HOME", (root / "config").string());
  environment.set("RUSTIC_STANDIN_ETC_DIR", (root / "etc").string());
  environment.set("RUSTIC_STANDIN_STATE_DIR", (root / "state").string());
  FakePlatform platform;
  platform.home = root / "home";
  platform.user_config = root / "config";
  fs::path user = root / "config/rustic";
  for (int index = 0; index < 25; ++index) {
    std::string name = "collection-" + std::to_string(index);
    write_text_file(user / (name + ".toml"), "[repository]\nrepository = \"" + (root / name).string() +
                                                 "\"\n\n[[backup.snapshots]]\nsources = [\"" + root.path().string() +
                                                 "\"]\n\n[copy]\ntargets = [\"" + name + "-usb\"]\n");
    write_text_file(user / (name + "-usb.toml"), "[repository]\nrepository = \"" + (root / (name + "-usb")).string() +
                                                     "\"\n");
  }
  fs::path saved = fs::current_path();
  fs::create_directories(root / "work");
  fs::current_path(root / "work");
  for (auto _ : state) {
    auto configuration = prepare_rustic_and_profiles({.stall_timeout = std::chrono::minutes(1), .platform = &platform},
                                                     nullptr);
    if (!configuration || configuration->profiles.size() != 50) {
      state.SkipWithError(configuration ? "not every profile loaded" : to_text(configuration.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(configuration->profiles);
  }
  fs::current_path(saved);
}
BENCHMARK(LoadFiftyProfiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
