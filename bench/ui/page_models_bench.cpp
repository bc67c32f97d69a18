// The home page's and a collection page's models over 10 collections of 100 finished runs each,
// and the home page's over 100 collections of 20 (as many as it reads of each), with the resident
// memory after the iterations (a growing figure between runs of the benchmark would be a leak).
// Run: build/bench/ui_bench --benchmark_filter=PageModels
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support/collections.hpp"
#include "bench_support/resident.hpp"
#include "state/run_rows.hpp"
#include "support/temporary_folder.hpp"
#include "ui/page_models.hpp"

namespace quarrytide {
namespace {

Configuration filled_configuration(const TemporaryFolder& folder, int collection_count = 10,
                                   int runs_per_collection = 100) {
  Configuration configuration = bench_configuration(folder.path(), collection_count);
  const StateStore& store = *configuration.services->store;
  for (int i = 0; i < collection_count; ++i) {
    for (int run = 0; run < runs_per_collection; ++run) {
      RunGuard guard = QT_MUST(register_run(store, bench_collection(i), request::Backup{}, Trigger::Schedule));
      guard.record.status = RunStatus::Succeeded;
      guard.record.finished = Timestamp{guard.record.started.seconds + 60, 0};
      guard.record.results = {{ResultLevel::Success, std::nullopt, "backed up", {}}};
      if (!save_run_record(store, guard.record, guard.request)) std::abort();
    }
  }
  return configuration;
}

void HomePageModels(benchmark::State& state) {
  const TemporaryFolder folder;
  const Configuration configuration =
      filled_configuration(folder, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const ListingsInProgress listings;
  for (auto _ : state) benchmark::DoNotOptimize(load_home_page_model(configuration, listings));
  state.counters["rss_kib"] = resident_kib();
}

void CollectionPageModels(benchmark::State& state) {
  const TemporaryFolder folder;
  const Configuration configuration = filled_configuration(folder);
  const ListingsInProgress listings;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        load_collection_page_model(configuration, listings, bench_collection(0), std::nullopt, std::nullopt, false));
  }
  state.counters["rss_kib"] = resident_kib();
}

BENCHMARK(HomePageModels)->Args({10, 100})->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(HomePageModels)->Args({100, 20})->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CollectionPageModels)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide
