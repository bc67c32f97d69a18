// The settings in a profile's `[global.env]` that take no effect there, and why: names with the
// program's prefix that are no setting, process settings (read from the environment only), and
// collection settings of a copy target that disagree with the backup profiles copying to it.
// Pure functions over the profiles given, safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/settings.hpp"

namespace quarrytide {

// What the classification reads of a rustic profile. The profile model owns the data; the view
// borrows it for the call.
struct ProfileView {
  std::string_view name;
  const ProfileEnv* env = nullptr;
  bool has_repository = false;
  bool has_sources = false;
};

struct ProfileModel;

// The view of a loaded profile.
ProfileView view_of(const ProfileModel& profile);

struct IgnoredReason {
  struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  struct EnvironmentOnly {
    friend bool operator==(const EnvironmentOnly&, const EnvironmentOnly&) = default;
  };
  // A copy target's collection setting that its backup profiles (all named, in the order given)
  // do not all hold with the same value.
  struct FollowsProfiles {
    std::vector<std::string> profiles;
    friend bool operator==(const FollowsProfiles&, const FollowsProfiles&) = default;
  };

  std::variant<Unknown, EnvironmentOnly, FollowsProfiles> value;
  friend bool operator==(const IgnoredReason&, const IgnoredReason&) = default;
};

struct IgnoredSetting {
  std::string key;  // as written in the profile
  IgnoredReason why;
  friend bool operator==(const IgnoredSetting&, const IgnoredSetting&) = default;
};

// The ignored settings of `profile`, in the byte order of their names. `backup_profiles` are the
// profiles that name it as a copy target (empty when it stands alone).
std::vector<IgnoredSetting> classify_profile_settings(const ProfileView& profile,
                                                      std::span<const ProfileView> backup_profiles);

// `unused-unknown`, `unused-environment-only` or `unused-follows-profiles`.
std::string to_text(const IgnoredReason& reason);
// `settings-ignored`: the key and the reason's text.
std::string display_setting_ignored(const IgnoredSetting& ignored);

}  // namespace quarrytide
