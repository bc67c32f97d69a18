// Uncontended `acquire_holds` and release cycles per second on a real state folder: a remote
// repository whose id is stored (no rustic call), so each cycle opens and locks the repository's
// and the download's lock files, writes their labels and closes them. With a live run every
// cycle also saves the step's holds in the run's record twice. Run: build/bench/engine_bench
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "base/try.hpp"
#include "engine/holds.hpp"
#include "engine/live_run.hpp"
#include "engine/run_registry.hpp"
#include "profiles/collection.hpp"
#include "state/repo_facts.hpp"
#include "state/run_rows.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

void HoldCyclesPerSecond(benchmark::State& state) {
  const TemporaryFolder folder;
  {
    Configuration configuration;
    ProfileModel home{.name = "home", .repository_key = "rest:http://127.0.0.1:9/r", .location = "rest:http://127.0.0.1:9/r"};
    home.sources.emplace_back();
    configuration.profiles.emplace("home", home);
    configuration.services->registry = std::make_shared<RunRegistry>();
    configuration.services->use_store(QT_MUST(open_state_database(folder.path() / "state")));
    if (!record_repo_id(*configuration.services->store, home.repository_key, std::string("1f"))) std::abort();
    const Collection collection = *find_collection(configuration, "home");

    std::shared_ptr<LiveRun> live_run;
    if (state.range(0) == 1) {
      live_run = std::make_shared<LiveRun>(
          QT_MUST(register_run(*configuration.services->store, "home", request::Backup{}, Trigger::Cli)),
          run_registry(*configuration.services)->observer());
      live_run->set_run_steps({StepRecord{.label = "step", .status = RunStatus::Running}});
    }
    const RunContext context =
        new_run_context(std::make_shared<RunScope>(RunScope{collection, request::Backup{}}), live_run).for_step(0);
    const RepoHold holds[] = {{collection.primary(), RepoUse::Read}};
    for (auto _ : state) {
      auto guard = QT_MUST(acquire_holds(configuration, context, CpuHold::No, holds));
      benchmark::DoNotOptimize(guard.holds().data());
    }
    state.counters["cycles"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
}

BENCHMARK(HoldCyclesPerSecond)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
