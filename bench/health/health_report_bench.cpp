// The health report of 50 collections, each with a copy target, against a state file whose
// ledger holds every step of every collection: one ledger read, then 50 evaluations, each reading
// a listing and a notified record. Run: build/bench/health_bench
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support/collections.hpp"
#include "engine/run_registry.hpp"
#include "health/health_report.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

void HealthReportOf50Collections(benchmark::State& state) {
  TemporaryFolder folder;
  {
    Configuration configuration = bench_configuration(folder.path(), 50);
    fill_bench_ledger(
        configuration, 50, Timestamp{1'700'000'000, 0},
        [](const std::string& name, const std::string& target) {
          return std::vector<StepKey>{SnapshotStep{name},       CopyStep{name, target}, ForgetStep{name, name},
                                      ForgetStep{name, target}, PruneStep{name},        CheckStep{name},
                                      PruneStep{target},        CheckStep{target}};
        },
        [](int index) { return index % 5 == 0; });

    for (auto _ : state) benchmark::DoNotOptimize(collection_health_report(configuration));
    state.counters["collections"] =
        benchmark::Counter(50.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
}

BENCHMARK(HealthReportOf50Collections)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
