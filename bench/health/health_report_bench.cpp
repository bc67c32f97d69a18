// The health report of 50 collections, each with a copy target, against a state file whose
// ledger holds every step of every collection: one ledger read, then 50 evaluations, each reading
// a listing and a notified record. Run: build/bench/health_bench
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/try.hpp"
#include "bench_support/collections.hpp"
#include "engine/run_registry.hpp"
#include "health/health_report.hpp"
#include "state/ledger_store.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

void HealthReportOf50Collections(benchmark::State& state) {
  TemporaryFolder folder;
  {
    Configuration configuration = bench_configuration(folder.path(), 50);
    std::vector<LedgerChange> changes;
    const Timestamp now{1'700'000'000, 0};
    const ResultRecord done{ResultLevel::Success, std::nullopt, "done", {}};
    const ResultRecord failed{ResultLevel::Failure, std::nullopt, "disk full", {}};
    for (int i = 0; i < 50; ++i) {
      const std::string name = bench_collection(i);
      const std::string target = bench_target(i);
      const StepKey keys[] = {SnapshotStep{name}, CopyStep{name, target}, ForgetStep{name, name},
                              ForgetStep{name, target}, PruneStep{name}, CheckStep{name}, PruneStep{target},
                              CheckStep{target}};
      for (const StepKey& key : keys) {
        changes.push_back(StepEnded{std::nullopt, key, i % 5 == 0 ? failed : done,
                                    i % 5 == 0 ? RunStatus::Failed : RunStatus::Succeeded, now, now});
      }
      changes.push_back(NewestSnapshot{name, now});
      changes.push_back(LagMeasured{name, target, false, std::nullopt, now});
    }
    QT_MUST(apply_ledger_change(*configuration.store, changes));

    for (auto _ : state) benchmark::DoNotOptimize(collection_health_report(configuration));
    state.counters["collections"] =
        benchmark::Counter(50.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
}

BENCHMARK(HealthReportOf50Collections)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
