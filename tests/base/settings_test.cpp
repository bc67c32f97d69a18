#include "base/settings.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// Every test starts from an environment without any of the program's settings.
class Settings : public ::testing::Test {
 protected:
  Settings() {
    for (const Setting& row : SETTINGS) {
      environment.unset(std::string(row.name));
      environment.unset(std::string(row.name) + "_FILE");
    }
  }

  ScopedEnvironment environment;
  TemporaryFolder folder;
};

const SettingsError::Invalid* as_invalid(const SettingsError& error) {
  return std::get_if<SettingsError::Invalid>(&error.value);
}

TEST_F(Settings, ProcessValuesAreUsedAsWrittenWhenSet) {
  struct Case {
    const char* label;
    std::optional<std::string> value;
    std::string want;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "127.0.0.1:32110"},
      {"spaces only", "   ", "127.0.0.1:32110"},
      {"Unicode white space only", "\u00a0\u3000", "127.0.0.1:32110"},
      {"spaces around are kept", " 0.0.0.0:80 ", " 0.0.0.0:80 "},
      {"not UTF-8 counts as absent", "\xff\xfe", "127.0.0.1:32110"},
  };
  for (const auto& c : cases) {
    c.value ? environment.set("QUARRYTIDE_LISTEN", *c.value) : environment.unset("QUARRYTIDE_LISTEN");
    EXPECT_EQ(read_setting(setting::LISTEN), c.want) << c.label;
  }
  EXPECT_EQ(read_setting(setting::STATE_DIR), std::nullopt);
}

TEST_F(Settings, ProfileValuesComeFromTheFirstProfileThatSetsThem) {
  const ProfileEnv repository{{"QUARRYTIDE_CHECK_SUBSETS", " "}, {"QUARRYTIDE_PRUNE_CRON", "@weekly"}};
  const ProfileEnv backup{{"QUARRYTIDE_CHECK_SUBSETS", "5%"}, {"QUARRYTIDE_PRUNE_CRON", "@daily"}};
  const ProfileEnv* both[] = {&repository, &backup};
  environment.set("QUARRYTIDE_CHECK_CRON", "@hourly");
  EXPECT_EQ(read_setting(setting::CHECK_SUBSETS, both), "5%") << "a blank entry does not stop the search";
  EXPECT_EQ(read_setting(setting::PRUNE_CRON, both), "@weekly");
  EXPECT_EQ(read_setting(setting::CHECK_CRON, both), std::nullopt) << "the environment plays no part";
  EXPECT_EQ(read_setting(setting::CHECK_SUBSETS), "10");
}

TEST_F(Settings, SecretsComeFromTheirFileWhenUnset) {
  write_text_file(folder / "token", "s3cret\r\n");
  environment.set("QUARRYTIDE_ADMIN_TOKEN_FILE", (folder / "token").string());
  EXPECT_EQ(read_setting(setting::ADMIN_TOKEN), "s3cret");
  environment.set("QUARRYTIDE_ADMIN_TOKEN", "from-env");
  EXPECT_EQ(read_setting(setting::ADMIN_TOKEN), "from-env");

  environment.set("QUARRYTIDE_LISTEN_FILE", (folder / "token").string());
  EXPECT_EQ(read_setting(setting::LISTEN), "127.0.0.1:32110") << "only secrets have files";
  EXPECT_EQ(read_secret_file(setting::LISTEN), std::nullopt);
}

TEST_F(Settings, UnreadableSecretFilesFallBackButFailTheCheck) {
  struct Case {
    const char* label;
    std::string path;
  };
  write_text_file(folder / "latin1", "caf\xe9");
  write_text_file(folder / "large", std::string(settings_file_limit + 1, 'x'));
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  const Case cases[] = {
      {"missing file", (folder / "missing").string()},
      {"empty path", ""},
      {"a folder", folder.path().string()},
      {"not UTF-8", (folder / "latin1").string()},
      {"an endless device", "/dev/zero"},
      {"a pipe without a writer", (folder / "fifo").string()},
      {"a file over the limit", (folder / "large").string()},
  };
  for (const auto& c : cases) {
    environment.set("QUARRYTIDE_METRICS_TOKEN_FILE", c.path);
    EXPECT_EQ(read_setting(setting::METRICS_TOKEN), std::nullopt) << c.label;
    environment.set("QUARRYTIDE_METRICS_TOKEN", "set-anyway");
    const auto checked = check_settings();
    ASSERT_FALSE(checked) << c.label;
    const auto* invalid = as_invalid(checked.error());
    ASSERT_NE(invalid, nullptr) << c.label;
    EXPECT_EQ(invalid->key, "QUARRYTIDE_METRICS_TOKEN") << c.label;
    EXPECT_EQ(error_causes(checked.error()).size(), 1u) << c.label;
    environment.unset("QUARRYTIDE_METRICS_TOKEN");
  }
}

TEST_F(Settings, BooleansAreTrueOrFalseInAnyCase) {
  struct Case {
    const char* label;
    std::optional<std::string> value;
    std::optional<bool> want;  // none: Invalid
  };
  const Case cases[] = {
      {"default", std::nullopt, true},    {"blank", "  ", true},        {"False", "False", false},
      {"fALSE", "fALSE", false},          {"TRUE", "TRUE", true},       {"digit", "0", std::nullopt},
      {"yes", "yes", std::nullopt},       {"spaces", " true", std::nullopt},
  };
  for (const auto& c : cases) {
    c.value ? environment.set("QUARRYTIDE_KEEP_AWAKE", *c.value) : environment.unset("QUARRYTIDE_KEEP_AWAKE");
    const auto read = read_bool_setting(setting::KEEP_AWAKE);
    if (c.want) {
      EXPECT_EQ(read, *c.want) << c.label;
      continue;
    }
    ASSERT_FALSE(read) << c.label;
    const auto* invalid = as_invalid(read.error());
    ASSERT_NE(invalid, nullptr) << c.label;
    EXPECT_EQ(invalid->key, "QUARRYTIDE_KEEP_AWAKE");
    ASSERT_NE(invalid->source, nullptr);
    EXPECT_EQ(std::get<SettingsProblem>(invalid->source->value), SettingsProblem::NotABool) << c.label;
  }
}

TEST_F(Settings, ProfileSettingsInTheEnvironmentFailTheCheck) {
  EXPECT_TRUE(check_settings());
  for (const char* name : {"QUARRYTIDE_BACKUP_CRON", "QUARRYTIDE_CHECK_SUBSETS"}) {
    environment.set(name, "");
    const auto checked = check_settings();
    ASSERT_FALSE(checked) << name;
    const auto* profile_only = std::get_if<SettingsError::ProfileOnly>(&checked.error().value);
    ASSERT_NE(profile_only, nullptr) << name;
    EXPECT_EQ(profile_only->key, name);
    environment.unset(name);
  }
}

TEST(SettingsTable, IsSortedWithTheScopesOfItsReaders) {
  for (std::size_t i = 1; i < SETTINGS.size(); ++i) EXPECT_LT(SETTINGS[i - 1].name, SETTINGS[i].name);
  EXPECT_EQ(find_setting("QUARRYTIDE_NOTIFY_URLS")->scope, SettingScope::Collection);
  EXPECT_EQ(find_setting("quarrytide_listen"), nullptr);
}

}  // namespace
}  // namespace quarrytide
