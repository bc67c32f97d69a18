// Reading a stored inventory of 100k snapshots on a real state file: cold (a fresh cache, so the
// row is read and parsed) and cached (the counter has not moved, so neither happens). Run:
// build/bench/state_bench --benchmark_filter=Inventory
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "base/try.hpp"
#include "state/inventory.hpp"
#include "state/state_caches.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

constexpr int snapshot_count = 100'000;

void seed_inventory(const StateStore& store) {
  RepoInfo info;
  for (int i = 0; i < snapshot_count; ++i) {
    info.snapshots.push_back(Snapshot{SnapshotId{std::to_string(10'000'000 + i) + "deadbeef"},
                                      Timestamp{1'700'000'000 + i * 3600, 0},
                                      {"/home/user/documents", "/home/user/pictures"},
                                      "desktop",
                                      std::nullopt,
                                      Summary{1200, 5'000'000, 40'000, 12.5}});
  }
  if (!save_inventory(store, "home", "home", Inventory{Timestamp{1'700'000'000, 0}, std::move(info), false})) std::abort();
}

void InventoryRead(benchmark::State& state) {
  const bool cached = state.range(0) != 0;
  const TemporaryFolder folder;
  StateStore store = QT_MUST(open_state_database(folder / "state"));
  seed_inventory(store);
  SharedInventory kept = read_inventory(store, "home", "home");
  for (auto _ : state) {
    if (!cached) store.caches = std::make_shared<StateCaches>();
    kept = read_inventory(store, "home", "home");
    benchmark::DoNotOptimize(kept.get());
  }
  state.counters["snapshots"] = static_cast<double>(kept && kept->result ? kept->result->snapshots.size() : 0);
  state.counters["text_bytes"] = static_cast<double>(store.caches->inventories.held_bytes());
}

BENCHMARK(InventoryRead)->ArgName("cached")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide
