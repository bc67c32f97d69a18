/*
 * Finds the `QUARRYTIDE_` keys in a profile's environment that will go unused and says why:
 * unknown to the settings table, settable only from the process environment or as a secret, or a
 * collection-scope setting in a copy target whose value not every backup profile shares. `view_of`
 * builds the light view that `classify_profile_settings` reads, and `to_text` and
 * `display_setting_ignored` turn reasons into catalog messages.
 */
#include "profiles/ignored_settings.hpp"

#include <algorithm>

#include "base/i18n.hpp"
#include "profiles/profile_model.hpp"

namespace quarrytide {

namespace {

constexpr std::string_view prefix = "QUARRYTIDE_";

// A profile is treated as a copy target only when backup profiles exist and it lacks a repository
// or sources; with an empty span nothing is a copy target.
bool is_copy_target(const ProfileView& profile, std::span<const ProfileView> backup_profiles) {
  return !backup_profiles.empty() && !(profile.has_repository && profile.has_sources);
}

bool backups_agree(std::span<const ProfileView> backup_profiles, const std::string& key, const std::string& value) {
  return std::ranges::all_of(backup_profiles, [&](const ProfileView& backup) {
    // A backup without an environment never agrees, so the setting is then reported as ignored.
    if (backup.env == nullptr) return false;
    const auto entry = backup.env->find(key);
    return entry != backup.env->end() && entry->second == value;
  });
}

}  // namespace

ProfileView view_of(const ProfileModel& profile) {
  // `env` points into the model, so the view must not outlive it.
  return ProfileView{.name = profile.name,
                     .env = &profile.env,
                     .has_repository = profile.location.has_value(),
                     .has_sources = !profile.sources.empty()};
}

std::vector<IgnoredSetting> classify_profile_settings(const ProfileView& profile,
                                                      std::span<const ProfileView> backup_profiles) {
  std::vector<IgnoredSetting> ignored;
  // A view without an environment has nothing to report.
  if (profile.env == nullptr) return ignored;
  for (const auto& [key, value] : *profile.env) {
    // Keys without the prefix belong to other tools and are never reported.
    if (!key.starts_with(prefix)) continue;
    const Setting* row = find_setting(key);
    if (row == nullptr) {
      ignored.push_back({key, {IgnoredReason::Unknown{}}});
    } else if (row->scope == SettingScope::Environment || row->scope == SettingScope::Secret) {
      ignored.push_back({key, {IgnoredReason::EnvironmentOnly{}}});
    } else if (row->scope == SettingScope::Collection && is_copy_target(profile, backup_profiles) &&
               !backups_agree(backup_profiles, key, value)) {
      IgnoredReason::FollowsProfiles follows;
      // The reason names every backup profile, in span order, not only the ones that disagree.
      for (const auto& backup : backup_profiles) follows.profiles.emplace_back(backup.name);
      ignored.push_back({key, {std::move(follows)}});
    }
  }
  return ignored;
}

std::string to_text(const IgnoredReason& reason) {
  if (std::holds_alternative<IgnoredReason::Unknown>(reason.value)) return message_text("unused-unknown");
  if (std::holds_alternative<IgnoredReason::EnvironmentOnly>(reason.value)) {
    return message_text("unused-environment-only");
  }
  // The profile names are joined with ", " for the message's argument.
  std::string names;
  for (const auto& name : std::get<IgnoredReason::FollowsProfiles>(reason.value).profiles) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return message_text_with_args("unused-follows-profiles", {{"profiles", names}});
}

std::string display_setting_ignored(const IgnoredSetting& ignored) {
  return message_text_with_args("settings-ignored", {{"key", ignored.key}, {"why", to_text(ignored.why)}});
}

}  // namespace quarrytide
