/*
 * Builds collection views over a loaded Configuration and classifies each profile for the listing.
 * `make_collection` resolves `copy_targets` names against `configuration.profiles`, splitting them
 * into pointers and missing names. `list_collections` and `find_collection` filter through
 * `is_listed` before building. `no_collection_error` explains a failed lookup: a load problem,
 * copy-target owners, a loaded non-collection profile, then the known collections. Each returned
 * Collection holds pointers into the Configuration.
 */
#include "profiles/collection.hpp"

#include <algorithm>

#include "base/i18n.hpp"
#include "base/settings.hpp"

namespace quarrytide {
namespace {

// An empty selection lists everything. Otherwise a profile is listed when it is named as a
// collection, or when a selected repository is the profile itself or one of its `copy_targets`.
bool is_listed(const ProfileSelection& selection, const ProfileModel& profile) {
  if (selection.empty() || holds_name(selection.collections, profile.name)) return true;
  return std::any_of(selection.repositories.begin(), selection.repositories.end(), [&](const auto& repository) {
    return repository == profile.name || holds_name(profile.copy_targets, repository);
  });
}

// Why a loaded profile is no collection, with what makes it one.
std::string not_a_collection_reason(const ProfileModel& profile) {
  // The checks run in this order, so a profile whose sources are present and non-empty is reported
  // as lacking a repository.
  if (profile.sources_missing) return message_text("collections-no-sources");
  if (profile.sources.empty()) return message_text("collections-no-snapshots");
  return message_text("collections-no-repository");
}

}  // namespace

// The primary is always at index 0; missing targets are not included.
std::vector<Repository> Collection::repositories() const {
  std::vector<Repository> repositories{primary()};
  for (const auto* target : targets) repositories.push_back({target});
  return repositories;
}

// Checks the primary, then the loaded targets; a name found only among `missing_targets` gives
// nullptr.
const ProfileModel* Collection::find_repository(std::string_view name) const {
  if (profile->name == name) return profile;
  auto found = std::find_if(targets.begin(), targets.end(), [&](const auto* target) { return target->name == name; });
  return found == targets.end() ? nullptr : *found;
}

ProfileKind profile_kind(const Configuration& configuration, const ProfileModel& profile) {
  // The collection test comes first, so a collection is never reported as a copy target.
  if (profile.is_collection()) return ProfileKind::BackupProfile;
  const auto& profiles = configuration.profiles;
  auto any_profile = [&](auto rule) { return std::any_of(profiles.begin(), profiles.end(), rule); };
  // Example: collection A lists B in `copy_targets` and C lists B in `use_profiles`; B is
  // CopyTarget, not Inherited. `sources_missing` is checked afterwards, so a broken copy target is
  // still CopyTarget.
  if (any_profile([&](const auto& entry) {
        return entry.second.is_collection() && holds_name(entry.second.copy_targets, profile.name);
      })) {
    return ProfileKind::CopyTarget;
  }
  if (profile.sources_missing) return ProfileKind::Invalid;
  if (any_profile([&](const auto& entry) { return holds_name(entry.second.use_profiles, profile.name); })) {
    return ProfileKind::Inherited;
  }
  return ProfileKind::Unused;
}

std::string display_profile_kind(ProfileKind kind) {
  switch (kind) {
    case ProfileKind::BackupProfile: return message_text("collections-kind-backup-profile");
    case ProfileKind::CopyTarget: return message_text("collections-kind-copy-target");
    case ProfileKind::Inherited: return message_text("collections-kind-inherited");
    case ProfileKind::Unused: return message_text("collections-kind-unused");
    case ProfileKind::Invalid: return message_text("collections-kind-broken");
  }
  // Reached only for a value outside the enum, giving an empty heading.
  return {};
}

Collection make_collection(const Configuration& configuration, const ProfileModel& profile) {
  Collection collection{.profile = &profile};
  // Each name goes to exactly one of the two lists, keeping the `copy_targets` order in both.
  for (const auto& target : profile.copy_targets) {
    auto found = configuration.profiles.find(target);
    if (found != configuration.profiles.end()) {
      collection.targets.push_back(&found->second);
    } else {
      collection.missing_targets.push_back(target);
    }
  }
  collection.label = collection_family_prefix(profile.name, profile.copy_targets, configuration.profile_names);
  return collection;
}

std::vector<Collection> list_collections(const Configuration& configuration) {
  std::vector<Collection> collections;
  for (const auto& [name, profile] : configuration.profiles) {
    if (profile.is_collection() && is_listed(configuration.selection, profile)) {
      collections.push_back(make_collection(configuration, profile));
    }
  }
  return collections;
}

std::optional<Collection> find_collection(const Configuration& configuration, std::string_view name) {
  auto found = configuration.profiles.find(std::string(name));
  if (found == configuration.profiles.end()) return std::nullopt;
  const auto& profile = found->second;
  // A profile that exists but is no collection, or that the selection hides, gives nullopt just
  // like an unknown name.
  if (!profile.is_collection() || !is_listed(configuration.selection, profile)) return std::nullopt;
  return make_collection(configuration, profile);
}

std::string collection_label(const Configuration& configuration, std::string_view name) {
  auto collection = find_collection(configuration, name);
  return collection ? collection->label : std::string(name);
}

SelectionError no_collection_error(const Configuration& configuration, std::string_view name) {
  // A load problem for the name wins over every other explanation.
  for (const auto& problem : configuration.problems) {
    if (problem.name == name) return {SelectionError::ProfileUnusable{problem.name, problem.error}};
  }
  std::vector<std::string> owners;
  for (const auto& [profile_name, profile] : configuration.profiles) {
    // Owners are found by exact name in `copy_targets`. The first owner is named alone and all of
    // them are joined; example: owners A and B give "A, B".
    if (profile.is_collection() && std::ranges::find(profile.copy_targets, name) != profile.copy_targets.end()) {
      owners.push_back(profile_name);
    }
  }
  if (!owners.empty()) {
    std::string joined;
    for (const auto& owner : owners) joined += (joined.empty() ? "" : ", ") + owner;
    return {SelectionError::CopyTarget{std::string(name), owners.front(), std::move(joined)}};
  }
  // The name loaded but is no collection, so the reason says what it lacks.
  if (auto loaded = configuration.profiles.find(std::string(name));
      loaded != configuration.profiles.end() && !loaded->second.is_collection()) {
    return {SelectionError::ProfileUnusable{loaded->first, not_a_collection_reason(loaded->second)}};
  }
  std::string known;
  for (const auto& [profile_name, profile] : configuration.profiles) {
    if (!profile.is_collection()) continue;
    if (!known.empty()) known += ", ";
    known += profile_name;
  }
  // With no loaded collection at all, the message points to the profile folders instead of an
  // empty list.
  if (known.empty()) return {SelectionError::NoCollections{profile_folders_text(*configuration.services->platform)}};
  return {SelectionError::NoCollection{std::string(name), std::move(known)}};
}

std::vector<Collection> collection_notify_urls(const Configuration& configuration, std::string_view collection,
                                               const std::optional<std::string>& urls) {
  std::vector<Collection> same;
  for (const auto& [name, profile] : configuration.profiles) {
    // The named collection is skipped. Each other collection's NOTIFY_URLS is read from its own
    // profile env alone and compared with optional equality.
    if (!profile.is_collection() || name == collection) continue;
    const ProfileEnv* env[] = {&profile.env};
    if (read_setting(setting::NOTIFY_URLS, env) == urls) same.push_back(make_collection(configuration, profile));
  }
  return same;
}

}  // namespace quarrytide
