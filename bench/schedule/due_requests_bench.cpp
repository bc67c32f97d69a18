// What is due for 100 collections, each with a copy target, against a ledger that knows every
// step of every collection, after a first pass that recorded when the schedules started to count:
// with daily backups (0), and with backups every minute late in the local day (1), where the
// next time of a schedule is searched from the instant of the pass.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/try.hpp"
#include "bench_support/collections.hpp"
#include "profiles/configuration.hpp"
#include "schedule/due_requests.hpp"
#include "state/ledger_store.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

void DueRequestsOf100Collections(benchmark::State& state) {
  TemporaryFolder folder;
  Configuration configuration = bench_configuration(folder.path(), 100);
  const Timestamp now{1'700'000'000, 0};
  for (auto& [name, profile] : configuration.profiles) {
    profile.env["QUARRYTIDE_PRUNE_CRON"] = "0 4 * * 0";
    if (state.range(0) == 1) profile.env["QUARRYTIDE_BACKUP_CRON"] = "* * * * *";
  }
  fill_bench_ledger(configuration, 100, now, [](const std::string& name, const std::string& target) {
    return std::vector<StepKey>{SnapshotStep{name}, CopyStep{name, target}, PruneStep{name}, CheckStep{name}};
  });
  std::vector<Collection> collections;
  for (int i = 0; i < 100; ++i) {
    collections.push_back(*find_collection(configuration, bench_collection(i)));
  }

  // A first pass records when the targets' schedules started to count.
  for (const Collection& collection : collections) {
    QT_MUST(due_requests(configuration, collection, load_ledger(*configuration.services->store), now));
  }
  const Ledger ledger = load_ledger(*configuration.services->store);

  for (auto _ : state) {
    for (const Collection& collection : collections) {
      benchmark::DoNotOptimize(due_requests(configuration, collection, ledger, now));
    }
  }
  state.counters["collections"] =
      benchmark::Counter(100.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(DueRequestsOf100Collections)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide

BENCHMARK_MAIN();
