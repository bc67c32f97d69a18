/*
 * Fills in the snapshot paths of hooked sources that still lack one by listing a repository's
 * snapshots with the profile's `group_by`. Snapshots whose sorted path key matches an unhooked
 * source of any loaded or unloaded profile are skipped, and the rest count only when their host is
 * a hooked source's host. The newest snapshot of each distinct path set competes, and the newest
 * sets are handed to the hooked sources in profile order, oldest of them first. Each learned path
 * is set in the loaded source and, when a store exists, recorded there.
 */
#include "engine/hooked_sources.hpp"

#include <algorithm>

#include "base/try.hpp"
#include "engine/snapshot_groups.hpp"
#include "engine/snapshot_listing.hpp"
#include "state/repo_facts.hpp"

namespace quarrytide {

namespace {

// The pointers point into `profile.sources`, so they stay valid only while that profile lives and
// its sources are not resized.
std::vector<const BackupSource*> hooked_without_path(const ProfileModel& profile) {
  std::vector<const BackupSource*> found;
  for (const BackupSource& source : profile.sources) {
    if (is_hooked_without_path(source)) found.push_back(&source);
  }
  return found;
}

// Keys use `join_sorted_unique`, so two sources listing the same paths in a different order or
// with repeats give one key.
void add_unhooked_keys(const ProfileModel& profile, std::set<std::string>& keys) {
  for (const BackupSource& source : profile.sources) {
    if (!source.is_hooked()) keys.insert(join_sorted_unique(source_snapshot_path(source)));
  }
}

}  // namespace

bool is_hooked_without_path(const BackupSource& source) {
  return source.is_hooked() && !source.recorded_path->value();
}

// A file whose name the configuration already loaded is skipped, so a loaded profile is never read
// twice. A failed `read_show_config` or model read drops the file silently.
std::vector<ProfileModel> unloaded_profile_models(const Configuration& configuration,
                                                  const std::vector<ProfileFile>& files) {
  std::vector<ProfileModel> models;
  for (const ProfileFile& file : files) {
    if (configuration.profiles.contains(file.name)) continue;
    auto table = read_show_config(rustic_context(configuration), file.name, file.folder);
    if (!table) continue;
    auto model = read_profile_model(file.name, file.folder, *table, *configuration.services->platform);
    if (model) models.push_back(std::move(*model));
  }
  return models;
}

std::set<std::string> unhooked_path_keys(const Configuration& configuration, const std::vector<ProfileModel>& unloaded) {
  std::set<std::string> keys;
  for (const auto& [name, profile] : configuration.profiles) add_unhooked_keys(profile, keys);
  for (const ProfileModel& profile : unloaded) add_unhooked_keys(profile, keys);
  return keys;
}

// The `for` step resets `snapshot` to 0 only when moving to the next group. Because `snapshot` is
// advanced before returning, the next call resumes just after the returned snapshot. A host match
// with any one hooked source is enough.
const Snapshot* next_hooked_candidate(const std::vector<SnapshotGroup>& groups, const std::set<std::string>& known,
                                      const std::vector<const BackupSource*>& hooked, CandidatePosition& position) {
  for (; position.group < groups.size(); ++position.group, position.snapshot = 0) {
    const auto& snapshots = groups[position.group].snapshots;
    while (position.snapshot < snapshots.size()) {
      const Snapshot& snapshot = snapshots[position.snapshot++];
      if (known.contains(join_sorted_unique(snapshot.paths))) continue;
      if (std::ranges::any_of(hooked, [&](const BackupSource* source) { return source->host == snapshot.hostname; })) {
        return &snapshot;
      }
    }
  }
  return nullptr;
}

// Returns before scanning profile files or running rustic when no source of the own profile lacks
// a path.
std::expected<void, ConfigurationError> learn_hooked_source_paths(const Configuration& configuration,
                                                                 const RunContext& context,
                                                                 const Repository& repository) {
  const ProfileModel& own = *context.collection().profile;
  const auto hooked = hooked_without_path(own);
  if (hooked.empty()) return {};

  auto files = scan_profile_files(*configuration.services->platform);
  if (!files) return std::unexpected(ConfigurationError{std::move(files).error()});
  const auto known = unhooked_path_keys(configuration, unloaded_profile_models(configuration, *files));

  RunCallSink sink(context.sink);
  auto groups = collect_snapshot_groups(configuration, sink, repository, {"snapshots", "--json", "--group-by", own.group_by});
  if (!groups) return std::unexpected(ConfigurationError{std::move(groups).error()});

  // The newest candidate of each path set; of equal times the first seen.
  std::map<std::string, const Snapshot*> newest;
  CandidatePosition position;
  while (const Snapshot* candidate = next_hooked_candidate(*groups, known, hooked, position)) {
    // `try_emplace` keeps the first snapshot of a path set, and only a strictly later time
    // replaces it, so of equal times the first seen stays.
    auto [slot, inserted] = newest.try_emplace(join_sorted_unique(candidate->paths), candidate);
    if (!inserted && candidate->time > slot->second->time) slot->second = candidate;
  }
  // Fewer path sets than sources cannot be assigned one each, so nothing is learned and the call
  // still succeeds. For example, 3 sources and 2 path sets return here.
  if (newest.size() < hooked.size()) return {};
  std::vector<const Snapshot*> chosen;
  for (const auto& [key, snapshot] : newest) chosen.push_back(snapshot);
  // Keeps the `hooked.size()` newest sets and then orders them oldest first. For example, with
  // path-set times 1, 5, 3, 9 and two sources: newest first gives 9, 5, 3, 1, truncation leaves 9,
  // 5, and re-sorting gives 5, 9, so the first source gets the set from time 5.
  std::ranges::stable_sort(chosen, std::ranges::greater{}, &Snapshot::time);
  chosen.resize(hooked.size());
  std::ranges::stable_sort(chosen, {}, &Snapshot::time);

  for (std::size_t index = 0; index < hooked.size(); ++index) {
    const BackupSource& source = *hooked[index];
    // Without a store, or when recording fails, the path is still set in the loaded configuration.
    if (configuration.services->store) {
      ignore_error(record_hooked_paths(*configuration.services->store, own.name, source.sources, chosen[index]->paths),
                   "the path stays learned in the loaded configuration");
    }
    set_source_snapshot_path(source, chosen[index]->paths);
  }
  return {};
}

void learn_paths_from_repositories(const Configuration& configuration, const RunContext& context) {
  const Collection& collection = context.collection();
  for (const Repository& repository : collection.repositories()) {
    // Checked before each repository, so listing stops once every source has a path.
    if (hooked_without_path(*collection.profile).empty()) return;
    ignore_error(learn_hooked_source_paths(configuration, context, repository),
                 "a restore chooses among the snapshots it can recognise");
  }
}

}  // namespace quarrytide
