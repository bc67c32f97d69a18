/*
 * Tests classify_profile_settings, which looks at a profile's environment and returns the
 * program's settings that will have no effect there, sorted by key and each with a reason. Names
 * it does not know and names that only work from the process environment are flagged for any
 * profile. For a copy target that is not a collection, settings that disagree with, or are missing
 * from, the backup profiles that copy to it are flagged as following those profiles. The helpers
 * build the expected entry for each of the three reasons.
 */
#include "profiles/ignored_settings.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

IgnoredSetting unknown(std::string key) { return {std::move(key), {IgnoredReason::Unknown{}}}; }
IgnoredSetting environment_only(std::string key) { return {std::move(key), {IgnoredReason::EnvironmentOnly{}}}; }
IgnoredSetting follows(std::string key, std::vector<std::string> profiles) {
  return {std::move(key), {IgnoredReason::FollowsProfiles{std::move(profiles)}}};
}

TEST(IgnoredSettings, NamesOfTheProgramThatTakeNoEffectInAProfile) {
  const ProfileEnv env{
      {"QUARRYTIDE_LISTEN", "0.0.0.0:1"},     {"QUARRYTIDE_ADMIN_TOKEN", "t"}, {"QUARRYTIDE_BAKCUP_CRON", "x"},
      {"QUARRYTIDE_", "x"},                   {"quarrytide_listen", "x"},      {"RUSTIC_PASSWORD", "x"},
      {"QUARRYTIDE_BACKUP_CRON", "@daily"},   {"QUARRYTIDE_PRUNE_CRON", "@weekly"},
  };
  const ProfileView collection{"home", &env, true, true};
  // Only four of the eight entries come back. The bare prefix and the misspelled BAKCUP are
  // unknown, LISTEN and ADMIN_TOKEN are environment-only, lowercase and RUSTIC_ names are not
  // looked at, and the two cron settings are accepted.
  EXPECT_EQ(classify_profile_settings(collection, {}),
            (std::vector<IgnoredSetting>{unknown("QUARRYTIDE_"), environment_only("QUARRYTIDE_ADMIN_TOKEN"),
                                         unknown("QUARRYTIDE_BAKCUP_CRON"), environment_only("QUARRYTIDE_LISTEN")}));
}

TEST(IgnoredSettings, CopyTargetsFollowTheirBackupProfiles) {
  const ProfileEnv daily{{"QUARRYTIDE_NOTIFY_URLS", "ntfy://a"}, {"QUARRYTIDE_BACKUP_CRON", "@daily"}};
  const ProfileEnv other{{"QUARRYTIDE_NOTIFY_URLS", "ntfy://b"}, {"QUARRYTIDE_BACKUP_CRON", "@daily"}};
  const ProfileEnv target_env{{"QUARRYTIDE_NOTIFY_URLS", "ntfy://a"},
                              {"QUARRYTIDE_BACKUP_CRON", "@daily"},
                              {"QUARRYTIDE_PRUNE_CRON", "@weekly"}};
  const ProfileView target{"offsite", &target_env, true, false};
  const ProfileView laptop{"laptop", &daily, true, true};
  const ProfileView desktop{"desktop", &other, true, true};

  const ProfileView agreeing[] = {laptop};
  // The target agrees with laptop on both keys it shares, and PRUNE_CRON, which laptop lacks, is
  // not flagged.
  EXPECT_TRUE(classify_profile_settings(target, agreeing).empty());

  const ProfileView disagreeing[] = {laptop, desktop};
  // desktop's different URL makes NOTIFY_URLS follow both profiles, listed in the order they were
  // passed.
  EXPECT_EQ(classify_profile_settings(target, disagreeing),
            (std::vector<IgnoredSetting>{follows("QUARRYTIDE_NOTIFY_URLS", {"laptop", "desktop"})}));

  const ProfileEnv silent;
  const ProfileView lacking[] = {ProfileView{"bare", &silent, true, true}};
  // A backup profile that sets neither key makes both of the target's values follow it, sorted by
  // key.
  EXPECT_EQ(classify_profile_settings(target, lacking),
            (std::vector<IgnoredSetting>{follows("QUARRYTIDE_BACKUP_CRON", {"bare"}),
                                         follows("QUARRYTIDE_NOTIFY_URLS", {"bare"})}));

  const ProfileView collection_and_target{"offsite", &target_env, true, true};
  // With the last flag true, the same target environment yields nothing, even against disagreeing
  // profiles.
  EXPECT_TRUE(classify_profile_settings(collection_and_target, disagreeing).empty())
      << "a collection's own settings are its own";
  EXPECT_TRUE(classify_profile_settings(target, {}).empty()) << "no backup profile names it";
}

}  // namespace
}  // namespace quarrytide
