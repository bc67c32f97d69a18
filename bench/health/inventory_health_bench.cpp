// The health of one never-backed-up collection whose primary has a stored listing of 100k
// snapshots: cold (a fresh cache: the listing is read and parsed) and cached (it is not read
// again while its collection's counter stays). Run: build/bench/health_bench --benchmark_filter=Inventory
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support/collections.hpp"
#include "health/collection_health.hpp"
#include "profiles/collection.hpp"
#include "state/inventory.hpp"
#include "state/state_caches.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

void HealthOverInventory(benchmark::State& state) {
  const bool cached = state.range(0) != 0;
  TemporaryFolder folder;
  Configuration configuration = bench_configuration(folder.path(), 1);
  StateStore& store = *configuration.services->store;
  RepoInfo info;
  for (int i = 0; i < 100'000; ++i) {
    info.snapshots.push_back(Snapshot{SnapshotId{std::to_string(10'000'000 + i) + "deadbeef"},
                                      Timestamp{1'700'000'000 + i * 3600, 0},
                                      {"/home/user"},
                                      "desktop",
                                      std::nullopt,
                                      Summary{1200, 5'000'000, 40'000, 12.5}});
  }
  if (!save_inventory(store, bench_collection(0), bench_collection(0),
                      Inventory{Timestamp{1'700'000'000, 0}, std::move(info), false})) {
    std::abort();
  }
  const Collection collection = *find_collection(configuration, bench_collection(0));
  const Ledger ledger;
  benchmark::DoNotOptimize(evaluate_collection_health(configuration, collection, ledger, Timestamp{1'800'000'000, 0}));
  for (auto _ : state) {
    if (!cached) store.caches = std::make_shared<StateCaches>();
    benchmark::DoNotOptimize(
        evaluate_collection_health(configuration, collection, ledger, Timestamp{1'800'000'000, 0}));
  }
  state.counters["parses"] = static_cast<double>(store.caches->inventories.parses());
}

BENCHMARK(HealthOverInventory)->ArgName("cached")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide
