// The collections of the benchmarks: "collection-<i>", each backing up one source and copying to
// "collection-<i>-usb"; every repository remote, with a keep rule, a daily backup and a weekly
// check.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/try.hpp"
#include "engine/run_registry.hpp"
#include "profiles/configuration.hpp"
#include "state/ledger_store.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

inline ProfileModel bench_profile(const std::string& name, std::vector<std::string> targets) {
  ProfileModel model{.name = name, .copy_targets = std::move(targets), .location = "/r/" + name};
  model.repository_key = "/r/" + name;
  model.has_password = true;
  model.has_keep_rule = true;
  model.env["QUARRYTIDE_BACKUP_CRON"] = "@daily";
  model.env["QUARRYTIDE_CHECK_CRON"] = "0 3 * * 0";
  return model;
}

inline std::string bench_collection(int index) { return "collection-" + std::to_string(index); }
inline std::string bench_target(int index) { return bench_collection(index) + "-usb"; }

// Adds the profiles of collections 0 to count - 1 and their targets.
inline void add_bench_collections(Configuration& configuration, int count) {
  for (int i = 0; i < count; ++i) {
    ProfileModel primary = bench_profile(bench_collection(i), {bench_target(i)});
    primary.sources = {BackupSource{}};
    configuration.profiles.emplace(primary.name, primary);
    configuration.profile_names.push_back(primary.name);
    configuration.profiles.emplace(bench_target(i), bench_profile(bench_target(i), {}));
    configuration.profile_names.push_back(bench_target(i));
  }
}

// A configuration of `count` such collections, with a registry and a state store in `folder`.
inline Configuration bench_configuration(const std::filesystem::path& folder, int count) {
  Configuration configuration;
  configuration.services->registry = std::make_shared<RunRegistry>();
  configuration.services->use_store(QT_MUST(open_state_database(folder / "state")));
  add_bench_collections(configuration, count);
  return configuration;
}

// Fills the ledger of `configuration`'s store for collections 0 to count - 1: every step that
// `steps` names for a collection and its target ended at `now` (failed where `failed` says so),
// and each collection's newest snapshot and copy lag measured at `now`.
inline void fill_bench_ledger(
    Configuration& configuration, int count, Timestamp now,
    const std::function<std::vector<StepKey>(const std::string& name, const std::string& target)>& steps,
    const std::function<bool(int index)>& failed = [](int) { return false; }) {
  const ResultRecord done{ResultLevel::Success, std::nullopt, "done", {}};
  const ResultRecord disk_full{ResultLevel::Failure, std::nullopt, "disk full", {}};
  std::vector<LedgerChange> changes;
  for (int i = 0; i < count; ++i) {
    const std::string name = bench_collection(i);
    const std::string target = bench_target(i);
    const bool fails = failed(i);
    for (const StepKey& key : steps(name, target)) {
      changes.push_back(StepEnded{std::nullopt, key, fails ? disk_full : done,
                                  fails ? RunStatus::Failed : RunStatus::Succeeded, now, now});
    }
    changes.push_back(NewestSnapshot{name, now});
    changes.push_back(LagMeasured{name, target, false, std::nullopt, now});
  }
  QT_MUST(apply_ledger_change(*configuration.services->store, changes));
}

}  // namespace quarrytide
