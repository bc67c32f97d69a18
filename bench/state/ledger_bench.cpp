// Ledger changes per second through `apply_ledger_change` on a real state file: each iteration
// records one step end, which changes the ledger, so every one is a read, a write transaction
// and a commit. Run: build/bench/state_bench
#include <string>

#include <benchmark/benchmark.h>

#include "base/try.hpp"
#include "state/ledger_store.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

void LedgerChangesPerSecond(benchmark::State& state) {
  const TemporaryFolder folder;
  {
    StateStore store = QT_MUST(open_state_database(folder / "state"));
    // A ledger of some size, so that parsing and writing are part of the cost.
    std::vector<LedgerChange> seed;
    for (int i = 0; i < state.range(0); ++i) {
      seed.push_back(StepsScheduled{{SnapshotStep{"collection-" + std::to_string(i)}}, Timestamp{1'700'000'000, 0}});
    }
    QT_MUST(apply_ledger_change(store, seed));

    std::int64_t run = 0;
    for (auto _ : state) {
      ++run;
      const LedgerChange change = StepEnded{RunStep{"home", run, 0, true},
                                            SnapshotStep{"home"},
                                            ResultRecord{ResultLevel::Success, "nas", "backed up", {}},
                                            RunStatus::Succeeded,
                                            Timestamp{1'700'000'000 + run, 0},
                                            Timestamp{1'700'000'060 + run, 0}};
      benchmark::DoNotOptimize(QT_MUST(apply_ledger_change(store, std::span(&change, 1))));
    }
    state.counters["changes"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
}

BENCHMARK(LedgerChangesPerSecond)->Arg(1)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
