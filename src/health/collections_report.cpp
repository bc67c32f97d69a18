/*
 * Builds the model of the collections listing and the checks behind it. `collections_listing`
 * joins `profile_entries` with `evaluate_all_collections`, then folds profile warnings and invalid
 * profiles into the report's level, loads the stored snapshot listings of every collection's
 * repositories and shows the profile folders. `exposed_password` reads a profile's file to find
 * where its password lives and whether other accounts can read it, for both the listing and a
 * single collection's page. `refresh_collection` lists a collection's repositories again before it
 * reads their stored listings, so the failures it returns come from that new listing.
 */
#include "health/collections_report.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/i18n.hpp"
#include "base/utf8_text.hpp"
#include "engine/listing_workers.hpp"
#include "engine/snapshot_listing.hpp"
#include "profiles/password_place.hpp"
#include "profiles/profile_folders.hpp"
#include "state/ledger_store.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace {

// A folder that is the current profile folder is shown with the "collections-here" text, any other
// as its plain path. The `error_code` overload of `equivalent` returns false when the comparison
// fails, so such a folder is shown as its path instead of throwing.
std::vector<std::string> profile_folder_texts(const FolderList& folders) {
  const auto here = current_profile_folder();
  std::vector<std::string> texts;
  for (const auto& folder : folders) {
    std::error_code error;
    const bool is_here = here && std::filesystem::equivalent(folder, *here, error);
    texts.push_back(is_here ? message_text_with_args("collections-here", {{"dir", folder.string()}}) : folder.string());
  }
  return texts;
}

// Whether accounts other than the owner may read the file.
bool others_read(const std::string& path) { return sys::readable_by_others(path); }

// No warning when there is no file, or when the read (capped at 1 MiB) or the parse yields
// nothing. A password kept in the profile is checked first and wins, so only a profile without one
// has its password file checked.
std::optional<profile_warning::Exposed> exposed_password(const ProfileModel& profile,
                                                         const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  constexpr std::size_t profile_limit = 1024 * 1024;
  const auto text = sys::read_file_bytes(*file, profile_limit);
  if (!text) return std::nullopt;
  const auto table = ProfileTable::parse(*text);
  if (!table) return std::nullopt;
  const PasswordPlace place = password_place(*table, profile.folder);
  if (place.in_profile && others_read(*file)) return profile_warning::Exposed{.profile = *file};
  if (place.file && others_read(place.file->string())) {
    return profile_warning::Exposed{.profile = *file, .password_file = place.file->string()};
  }
  return std::nullopt;
}

}  // namespace

// Only the profile's file name goes into the message. The `path` argument is the password file
// when there is one, else the profile's full path.
std::string exposed_password_text(const profile_warning::Exposed& exposed) {
  const std::string name = std::filesystem::path(exposed.profile).filename().string();
  if (exposed.password_file) {
    return message_text_with_args("collections-warning-readable-password-file",
                                  {{"profile", name}, {"path", *exposed.password_file}});
  }
  return message_text_with_args("collections-warning-readable-password", {{"profile", name}, {"path", exposed.profile}});
}

// Uses the configured platform when one is set, else the system's. A name with no loaded profile,
// or one whose file cannot be located, adds nothing.
std::vector<std::string> exposed_passwords_of(const Configuration& configuration, const CollectionHealth& collection) {
  const sys::Platform& platform =
      configuration.services->platform ? *configuration.services->platform : sys::platform();
  std::vector<std::string> texts;
  // Only the collection's own profiles are read: a page of one collection costs the same among
  // ten collections as among four hundred.
  const auto add = [&](const std::string& name) {
    const auto profile = configuration.profiles.find(name);
    if (profile == configuration.profiles.end()) return;
    const auto files = locate_profile_file(profile->second, platform);
    if (files.empty()) return;
    // Only the first located file is read, the one `profile_entries` reports as read when others
    // are hidden.
    if (auto exposed = exposed_password(profile->second, files.front().string())) {
      texts.push_back(exposed_password_text(*exposed));
    }
  };
  add(collection.primary.name);
  for (const auto& target : collection.targets) add(target.name);
  return texts;
}

std::vector<ProfileEntry> profile_entries(const Configuration& configuration) {
  std::set<std::string> used;
  for (const auto& [name, profile] : configuration.profiles) {
    for (const auto& other : profile.use_profiles) {
      if (other != name) used.insert(other);
    }
  }
  std::vector<ProfileEntry> entries;
  // For each profile, every collection that lists it as a copy target is recorded, and that
  // collection's view is kept so that `classify_profile_settings` can weigh the target's settings
  // against its backups.
  for (const auto& [name, profile] : configuration.profiles) {
    ProfileEntry entry{.name = name};
    std::vector<ProfileView> backup_views;
    for (const auto& [other_name, other] : configuration.profiles) {
      if (other.is_collection() && std::ranges::find(other.copy_targets, name) != other.copy_targets.end()) {
        entry.copy_target_of.push_back(other_name);
        backup_views.push_back(view_of(other));
      }
    }
    entry.kind = profile_kind(configuration, profile);
    if (entry.kind == ProfileKind::Invalid) entry.error = message_text("collections-no-sources");
    const auto files = locate_profile_file(
        profile, configuration.services->platform ? *configuration.services->platform : sys::platform());
    if (!files.empty()) entry.file = files.front().string();
    // With several files found, the first is the one read and the rest are reported as hidden.
    if (files.size() > 1) {
      profile_warning::Hidden hidden{.read = files.front().string(), .hidden = {}};
      for (std::size_t i = 1; i < files.size(); ++i) hidden.hidden.push_back(files[i].string());
      entry.warnings.push_back(std::move(hidden));
    }
    if (auto exposed = exposed_password(profile, entry.file)) entry.warnings.push_back(std::move(*exposed));
    // Ignored settings are classified only for a profile that has a repository location.
    if (profile.location) {
      for (auto& setting : classify_profile_settings(view_of(profile), backup_views)) {
        entry.warnings.push_back(profile_warning::Ignored{std::move(setting)});
      }
    }
    // Sources and targets are filled only for a backup profile, so other kinds show empty lists.
    if (entry.kind == ProfileKind::BackupProfile) {
      for (const auto& source : profile.sources) entry.sources.push_back(source_snapshot_path(source));
      entry.targets = profile.copy_targets;
    }
    entry.forgets = profile.has_keep_rule;
    entries.push_back(std::move(entry));
  }
  // Profiles that could not be read come after the loaded ones, each as an invalid entry that
  // carries its error.
  for (const auto& problem : configuration.problems) {
    entries.push_back(ProfileEntry{.name = problem.name, .kind = ProfileKind::Invalid, .error = problem.error});
  }
  return entries;
}

CollectionsListing collections_listing(const Configuration& configuration, ResultLevel refreshed) {
  CollectionsListing listing;
  listing.profiles = profile_entries(configuration);
  listing.report = evaluate_all_collections(configuration);
  // The outcome only rises. For example, a report at success with `refreshed` at warning and no
  // profile warnings gives warning, and one invalid profile then makes it failure whatever the
  // rest.
  ResultLevel outcome = std::max(listing.report.level, refreshed);
  for (const auto& entry : listing.profiles) {
    if (!entry.warnings.empty()) outcome = std::max(outcome, ResultLevel::Warning);
  }
  if (std::ranges::any_of(listing.profiles, [](const ProfileEntry& entry) { return entry.kind == ProfileKind::Invalid; })) {
    outcome = ResultLevel::Failure;
  }
  listing.report.level = outcome;
  for (const auto& folder : configuration.unreadable_folders) {
    listing.unreadable_folders.push_back(display_unreadable_folder(folder));
  }
  // The listing's clock is the report's time, so relative times on the page agree with the
  // evaluation.
  listing.now = listing.report.time;
  for (const auto& collection : listing.report.collections) {
    const std::string& name = collection.primary.name;
    std::vector<std::string> repos{name};
    for (const auto& target : collection.targets) repos.push_back(target.name);
    for (const auto& repo : repos) {
      // Targets are keyed under the collection's name, as the primary is. A repository with no
      // stored listing gets no key, and `find_inventory` then returns null.
      if (auto inventory = read_inventory(*configuration.services->store, name, repo))
        listing.inventories[{name, repo}] = std::move(inventory);
    }
  }
  // When the folders cannot be found, `folders` and `joined_folders` stay empty.
  const auto folders =
      rustic_profile_folders(configuration.services->platform ? *configuration.services->platform : sys::platform());
  if (folders) {
    listing.folders = profile_folder_texts(*folders);
    std::vector<std::string> paths;
    for (const auto& folder : *folders) paths.push_back(folder.string());
    listing.joined_folders = fmt::format("{}", fmt::join(paths, ", "));
  }
  return listing;
}

const ProfileEntry* find_entry(const CollectionsListing& listing, std::string_view name) {
  auto found = std::ranges::find_if(listing.profiles, [&](const ProfileEntry& entry) { return entry.name == name; });
  return found == listing.profiles.end() ? nullptr : &*found;
}

const Inventory* find_inventory(const CollectionsListing& listing, std::string_view collection, std::string_view repo) {
  auto found = listing.inventories.find({std::string(collection), std::string(repo)});
  return found == listing.inventories.end() ? nullptr : found->second.get();
}

StepState backup_state(const CollectionHealth& collection) {
  // A failing count wins over a known last backup. A collection that backed up once but whose
  // backup step now has 2 failures reads `Failing{2}`, not `Done`.
  if (collection.backup_step && collection.backup_step->failures > 0) {
    return step_state::Failing{collection.backup_step->failures};
  }
  if (collection.last_backup) return step_state::Done{*collection.last_backup};
  return step_state::Never{};
}

// The listing must run before the health is evaluated against a freshly loaded ledger and the
// current time, so that each repository's status and stored listing reflect this refresh.
std::vector<RunResult> refresh_collection(const Configuration& configuration, const Collection& collection) {
  refresh_listing_spawner(configuration, collection, collection.repositories(), nullptr);
  const auto health = evaluate_collection_health(configuration, collection, load_ledger(*configuration.services->store),
                                                 configuration.services->now());
  std::vector<RunResult> results;
  const auto not_created = [](const RepoSummary& summary) {
    return std::holds_alternative<repo_status::NotCreated>(summary.status.value);
  };
  for (const auto& repository : collection.repositories()) {
    // The primary is the repository whose profile name is the collection's name. A target with no
    // summary in the health is still checked.
    const bool primary = repository.profile_name() == collection.name();
    const RepoSummary* summary = &health.primary;
    if (!primary) {
      auto found = std::ranges::find_if(health.targets, [&](const RepoSummary& target) { return target.name == repository.profile_name(); });
      summary = found == health.targets.end() ? nullptr : &*found;
    }
    // A repository whose status is not-created has no listing worth reporting and is skipped.
    if (summary && not_created(*summary)) continue;
    const auto inventory = read_inventory(*configuration.services->store, collection.name(), repository.profile_name());
    // Nothing is reported when there is no stored listing or when its result holds no error.
    if (!inventory || inventory->result) continue;
    if (primary) {
      // The primary's failure becomes `PrimaryUnavailable` and a target's becomes `Unavailable`,
      // both with the stored listing's error.
      results.push_back(run_result::PrimaryUnavailable{repository.profile_name(), inventory->result.error(), false});
    } else {
      results.push_back(run_result::Unavailable{repository.profile_name(), inventory->result.error()});
    }
  }
  return results;
}

}  // namespace quarrytide
