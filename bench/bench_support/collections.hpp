// The collections of the benchmarks: "collection-<i>", each backing up one source and copying to
// "collection-<i>-usb"; every repository remote, with a keep rule, a daily backup and a weekly
// check.
#pragma once

#include <string>
#include <vector>

#include <filesystem>
#include <memory>

#include "base/try.hpp"
#include "engine/run_registry.hpp"
#include "profiles/configuration.hpp"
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
  configuration.registry = std::make_shared<RunRegistry>();
  configuration.store = QT_MUST(open_state_database(folder / "state"));
  add_bench_collections(configuration, count);
  return configuration;
}

}  // namespace quarrytide
