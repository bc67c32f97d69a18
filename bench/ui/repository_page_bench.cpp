// The repository page of a repository with 100,000 stored snapshots (the newest 1,000 shown), as
// one page request builds it: the model from the state store, its content in the base page. Cold:
// the inventory is read and parsed again, as after a start (the store's parse caches are new);
// cached: the parse cache holds it. Run: build/bench/ui_bench --benchmark_filter=RepositoryPage
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_support/collections.hpp"
#include "server/server_context.hpp"
#include "state/inventory.hpp"
#include "state/state_caches.hpp"
#include "support/temporary_folder.hpp"
#include "ui/repository_page.hpp"

namespace quarrytide {
namespace {

constexpr int stored_snapshots = 100'000;

// Collection 0 of the benchmarks' collections, its primary listed with the snapshots of 100,000
// hourly backups, in a server that starts no listing.
struct ListedRepository {
  ListedRepository() {
    RepoInfo info;
    info.snapshots.reserve(stored_snapshots);
    for (int i = 0; i < stored_snapshots; ++i) {
      info.snapshots.push_back(Snapshot{
          .id = {fmt::format("{:064x}", i)},
          .time = Timestamp{1'700'000'000 + std::int64_t{i} * 3600, 0},
          .paths = {"/home/me/Documents", "/home/me/Pictures"},
          .hostname = "laptop",
          .summary = Summary{.total_files_processed = 4200, .total_bytes_processed = 1 << 30, .data_added_packed = 1 << 20},
      });
    }
    const StateStore& store = *configuration.services->store;
    if (!save_inventory(store, bench_collection(0), bench_collection(0), Inventory{Timestamp{1'800'000'000, 0}, info, false})) {
      std::abort();
    }
    server.configuration = std::shared_ptr<const Configuration>(&configuration, [](const Configuration*) {});
    server.start_thread = [](std::function<void()>) -> std::error_code { std::abort(); };
  }

  std::size_t render() {
    const BrowsePlace place{
        .base = "/sub", .collection = bench_collection(0), .repository = bench_collection(0), .logged_in = true};
    const auto page = repository_page_task(server, place, BrowseQuery{}, {});
    if (!page) std::abort();
    return page->body.size();
  }

  TemporaryFolder folder;
  Configuration configuration = bench_configuration(folder.path(), 1);
  ServerContext server;
};

void RepositoryPageOf100000SnapshotsCold(benchmark::State& state) {
  ListedRepository listed;
  StateStore& store = *listed.configuration.services->store;
  for (auto _ : state) {
    state.PauseTiming();
    store.caches = std::make_shared<StateCaches>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(listed.render());
  }
}

void RepositoryPageOf100000SnapshotsCached(benchmark::State& state) {
  ListedRepository listed;
  state.counters["page_bytes"] = static_cast<double>(listed.render());
  const std::uint64_t parses = listed.configuration.services->store->caches->inventories.parses();
  for (auto _ : state) benchmark::DoNotOptimize(listed.render());
  if (listed.configuration.services->store->caches->inventories.parses() != parses) std::abort();
}

BENCHMARK(RepositoryPageOf100000SnapshotsCold)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RepositoryPageOf100000SnapshotsCached)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide
