// What is due for 100 collections, each with a copy target, against a ledger that knows every
// step of every collection, after a first pass that recorded when the schedules started to count.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/try.hpp"
#include "engine/due_requests.hpp"
#include "engine/run_registry.hpp"
#include "profiles/configuration.hpp"
#include "state/ledger_store.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// Location "/r/<name>", a keep rule, a daily backup and, on Sundays, a prune at 4:00 and a check
// at 3:00.
ProfileModel due_profile(const std::string& name, std::vector<std::string> targets) {
  ProfileModel model{.name = name, .copy_targets = std::move(targets), .location = "/r/" + name};
  model.has_keep_rule = true;
  model.env["QUARRYTIDE_BACKUP_CRON"] = "@daily";
  model.env["QUARRYTIDE_PRUNE_CRON"] = "0 4 * * 0";
  model.env["QUARRYTIDE_CHECK_CRON"] = "0 3 * * 0";
  return model;
}

void DueRequestsOf100Collections(benchmark::State& state) {
  TemporaryFolder folder;
  Configuration configuration;
  configuration.registry = std::make_shared<RunRegistry>();
  configuration.store = QT_MUST(open_state_database(folder.path() / "state"));
  std::vector<LedgerChange> changes;
  // One fixed instant serves as the end of every step in the ledger and as the time of both
  // passes.
  const Timestamp now{1'700'000'000, 0};
  const ResultRecord done{ResultLevel::Success, std::nullopt, "done", {}};
  for (int i = 0; i < 100; ++i) {
    const std::string name = "collection-" + std::to_string(i);
    const std::string target = name + "-usb";
    ProfileModel primary = due_profile(name, {target});
    // Only the primary gets a source; its target profile has none.
    primary.sources = {BackupSource{}};
    configuration.profiles.emplace(name, std::move(primary));
    configuration.profiles.emplace(target, due_profile(target, {}));
    configuration.profile_names.push_back(name);
    configuration.profile_names.push_back(target);
    // Four succeeded steps per collection; with the snapshot and lag records that makes 6 changes
    // each, 600 in all, applied in one call.
    for (const StepKey& key : {StepKey{SnapshotStep{name}}, StepKey{CopyStep{name, target}}, StepKey{PruneStep{name}},
                               StepKey{CheckStep{name}}}) {
      changes.push_back(StepEnded{std::nullopt, key, done, RunStatus::Succeeded, now, now});
    }
    changes.push_back(NewestSnapshot{name, now});
    changes.push_back(LagMeasured{name, target, false, std::nullopt, now});
  }
  QT_MUST(apply_ledger_change(*configuration.store, changes));
  std::vector<Collection> collections;
  for (int i = 0; i < 100; ++i) {
    // Dereferenced unchecked: the loop above added every collection-i.
    collections.push_back(*find_collection(configuration, "collection-" + std::to_string(i)));
  }

  // A first pass records when the targets' schedules started to count.
  for (const Collection& collection : collections) {
    // The ledger is reloaded for each collection, so what one call records is seen by the next.
    QT_MUST(due_requests(configuration, collection, load_ledger(*configuration.store), now));
  }
  // Loaded once, after the first pass's writes, and shared by every timed call.
  const Ledger ledger = load_ledger(*configuration.store);

  for (auto _ : state) {
    for (const Collection& collection : collections) {
      benchmark::DoNotOptimize(due_requests(configuration, collection, ledger, now));
    }
  }
  // 100 collections per iteration, reported as a rate: collections handled per second.
  state.counters["collections"] =
      benchmark::Counter(100.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Wall-clock time, because due_requests touches the state store.
BENCHMARK(DueRequestsOf100Collections)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarrytide
