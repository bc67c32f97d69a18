#include "profiles/profile_model.hpp"

#include <fstream>
#include <variant>

#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

class ProfileModelTest : public ::testing::Test {
 protected:
  ProfileModelTest() : folder_(fs::canonical(temp_.path()) / "profiles") {
    fs::create_directory(folder_);
    platform_.name = "this-computer";
  }

  std::expected<ProfileModel, ProfileError> read(std::string_view toml, std::string_view name = "home") const {
    auto table = ProfileTable::parse(toml);
    EXPECT_TRUE(table.has_value()) << toml;
    if (!table) return std::unexpected(table.error());
    return read_profile_model(name, folder_, *table, platform_);
  }

  ProfileModel model(std::string_view toml) const {
    auto result = read(toml);
    EXPECT_TRUE(result.has_value()) << toml;
    return result.value_or(ProfileModel{});
  }

  const fs::path& folder() const { return folder_; }

 private:
  TemporaryFolder temp_;
  fs::path folder_;
  FakePlatform platform_;
};

template <typename Variant>
bool fails_with(const std::expected<ProfileModel, ProfileError>& result) {
  return !result.has_value() && std::holds_alternative<Variant>(result.error().reason);
}

TEST_F(ProfileModelTest, RefusesDryRunBeforeAnythingElse) {
  EXPECT_TRUE(fails_with<ProfileError::DryRun>(read("global = { dry-run = true }\nrepository = 5\nbackup = 'x'")));
  const auto warmup = read("[global]\ndry-run-warmup = true\n");
  ASSERT_TRUE(fails_with<ProfileError::DryRunWarmup>(warmup));
  EXPECT_NE(to_text(warmup.error()).find("dry-run-warmup"), std::string::npos) << to_text(warmup.error());
  EXPECT_TRUE(read("[global]\ndry-run = false\n").has_value());
  EXPECT_TRUE(read("[global]\ndry-run = 'true'\n").has_value());
}

TEST_F(ProfileModelTest, RefusesTheNamesDotAndDotDot) {
  EXPECT_TRUE(fails_with<ProfileError::InvalidName>(read("", ".")));
  EXPECT_TRUE(fails_with<ProfileError::InvalidName>(read("", "..")));
  EXPECT_TRUE(read("", "...").has_value());
}

TEST_F(ProfileModelTest, TomlErrorsKeepOnlyThePlace) {
  const auto table = ProfileTable::parse("[repository]\nrepository = '/r'\npassword = \"hunter2\n");
  ASSERT_FALSE(table.has_value());
  const auto* not_toml = std::get_if<ProfileError::NotToml>(&table.error().reason);
  ASSERT_NE(not_toml, nullptr);
  EXPECT_EQ(not_toml->line, 3u);
  EXPECT_GT(not_toml->column, 0u);
  EXPECT_EQ(to_text(ProfileError{ProfileError::NotToml{3, 12}}), "its settings are not valid TOML (line 3, column 12)");
}

TEST_F(ProfileModelTest, KeysRemoteRepositoriesByLocationAndOptions) {
  struct Case {
    const char* label;
    const char* toml;
    const char* want;
  };
  const Case cases[] = {
      {"connection tuning leaves the key alone",
       "[repository]\nrepository = 'rest:https://host:8000/r/'\n"
       "[repository.options]\nretry = 'true'\ntimeout = '1m'\nthrottle = '1,2'\nconnections = 4\nhttp-x = 'y'\na = 1\n",
       "rest:https://host:8000/r a=1"},
      {"options in key order, cold ones winning",
       "[repository]\nrepository = 'opendal:s3'\noptions = { root = '/x', bucket = 'b', flag = true }\n"
       "options-cold = { bucket = 'cold', list = [1, 2] }\n",
       "opendal:s3 bucket=cold flag=true list=[ 1, 2 ] root=/x"},
      {"opendal:fs without root is remote", "[repository]\nrepository = 'opendal:fs'\n", "opendal:fs"},
      {"backslashes are ordinary characters", "[repository]\nrepository = 'rclone:remote:a\\b'\n", "rclone:remote:a\\b"},
      {"no credentials in the key",
       "[repository]\nrepository = 'rest:https://user:hunter2@host/r/'\n"
       "[repository.options]\npassword = 'p1'\nsecret_access_key = 'p2'\nsession_token = 'p3'\naccount_key = 'p4'\n"
       "credential = 'p5'\naccess_key_id = 'AKIA'\nendpoint = 'https://u:p6@minio'\n",
       "rest:https://user@host/r access_key_id=AKIA endpoint=https://u@minio"},
      {"no credentials in an rclone connection string",
       "[repository]\nrepository = 'rclone::sftp,host=h,user=u,pass=p7:backups/'\n",
       "rclone::sftp,host=h,user=u:backups"},
  };
  for (const auto& c : cases) {
    const ProfileModel profile = model(c.toml);
    EXPECT_EQ(profile.repository_key, c.want) << c.label;
    EXPECT_FALSE(profile.local_path.has_value()) << c.label;
  }
  EXPECT_EQ(model("[global]\n").repository_key, "home");
}

TEST_F(ProfileModelTest, KeysLocalRepositoriesByTheirResolvedFolder) {
  fs::create_directories(folder() / "real");
  fs::create_directory_symlink(folder() / "real", folder() / "link");
  struct Case {
    const char* label;
    const char* toml;
    fs::path want;
  };
  const Case cases[] = {
      {"relative to the profile's folder", "[repository]\nrepository = 'repo/'\n", folder() / "repo"},
      {"local scheme", "[repository]\nrepository = 'local:link/new'\n", folder() / "real/new"},
      {"absolute", "[repository]\nrepository = '/srv/../srv/backup'\n", "/srv/backup"},
      {"opendal:fs with root", "[repository]\nrepository = 'opendal:fs'\noptions = { root = 'link' }\n", folder() / "real"},
      {"a drive form is a plain name here", "[repository]\nrepository = 'C:/repo'\n", folder() / "C:/repo"},
  };
  for (const auto& c : cases) {
    const ProfileModel profile = model(c.toml);
    EXPECT_EQ(profile.local_path, c.want) << c.label;
    EXPECT_EQ(profile.repository_key, c.want.string()) << c.label;
  }
}

Texts sorted(Texts texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST_F(ProfileModelTest, ComputesTheRecordedPathsOfEachKindOfSource) {
  fs::create_directories(folder() / "docs");
  fs::create_directories(folder().parent_path() / "elsewhere");
  fs::create_directory_symlink(folder().parent_path() / "elsewhere", folder() / "link");
  struct Case {
    const char* label;
    std::string entry;
    Texts snapshot_paths;
    Texts lexical_paths;
    bool present;
  };
  const fs::path up = folder().parent_path();
  const std::string name = folder().filename().string();
  const Case cases[] = {
      {"relative, one trailing slash, a nested source dropped", "sources = ['docs/', 'docs', './docs', 'docs/x']",
       {"docs"}, {"docs"}, false},
      {"climbing sources are joined and resolved",
       "sources = ['../" + name + "/link/new', 'docs']",
       {(up / "elsewhere/new").string(), (folder() / "docs").string()},
       {(folder() / "docs").string(), (folder() / "link/new").string()},
       false},
      {"one absolute source makes every source canonical and drops the nested ones",
       "sources = ['" + (folder() / "docs").string() + "//', 'docs/./sub/', 'link', 'docsx']",
       sorted({(up / "elsewhere").string(), (folder() / "docs").string(), (folder() / "docsx").string()}),
       sorted({(folder() / "docs").string(), (folder() / "docsx").string(), (folder() / "link").string()}),
       false},
      {"the root holds every other source", "sources = ['/srv/quarrytide-absent', '/', '/srv']", {"/"}, {"/"}, false},
      {"stdin with its own file name", "sources = ['-']\nstdin-filename = 'db.sql'", {"db.sql"}, {"db.sql"}, true},
      {"stdin named by [backup]", "sources = ['-']", {"from-backup.sql"}, {"from-backup.sql"}, true},
      {"stdin with a name that is no string", "sources = ['-']\nstdin-filename = 3", {"stdin"}, {"stdin"}, true},
      {"as-path", "sources = ['x', 'y']\nas-path = '/virtual'", {"/virtual"}, {"/virtual"}, true},
      {"opendal source", "sources = ['opendal:s3']", {""}, {""}, true},
  };
  for (const auto& c : cases) {
    const std::string toml = "[repository]\nrepository = '/r'\n"
                             "[backup]\nstdin-filename = 'from-backup.sql'\n"
                             "[[backup.snapshots]]\n" +
                             c.entry + "\n";
    const ProfileModel profile = model(toml);
    ASSERT_EQ(profile.sources.size(), 1u) << c.label;
    const BackupSource& source = profile.sources.front();
    EXPECT_EQ(source.snapshot_paths, c.snapshot_paths) << c.label;
    EXPECT_EQ(source.lexical_paths, c.lexical_paths) << c.label;
    EXPECT_EQ(source.sources_present, c.present) << c.label;
    EXPECT_TRUE(profile.is_collection()) << c.label;
  }
}

TEST_F(ProfileModelTest, EntriesWithoutSourcesLeaveNoCollection) {
  const ProfileModel without = model(
      "[repository]\nrepository = '/r'\n[[backup.snapshots]]\nhost = 'x'\n[[backup.snapshots]]\nsources = [1, true]\n");
  EXPECT_TRUE(without.sources.empty());
  EXPECT_TRUE(without.sources_missing);
  EXPECT_FALSE(without.is_collection());
  const ProfileModel none = model("[repository]\nrepository = '/r'\n[backup]\nsnapshots = ['not a table']\n");
  EXPECT_FALSE(none.sources_missing);
}

TEST_F(ProfileModelTest, ReadsHostsAndHooksOfEachEntry) {
  const ProfileModel profile = model(
      "[backup]\nhost = 'from-backup'\n"
      "[[backup.snapshots]]\nsources = ['a']\nhost = 'own'\nhooks = { run-before = ['x'] }\n"
      "[[backup.snapshots]]\nsources = ['b']\n"
      "[[backup.snapshots]]\nsources = ['c']\nhost = 7\nhooks = { run-before = [] }\nskip-if-unchanged = true\n");
  ASSERT_EQ(profile.sources.size(), 3u);
  EXPECT_EQ(profile.sources[0].host, "own");
  EXPECT_EQ(profile.sources[1].host, "from-backup");
  EXPECT_EQ(profile.sources[2].host, "this-computer");
  EXPECT_TRUE(profile.sources[0].has_run_before);
  EXPECT_FALSE(profile.sources[2].has_run_before);
  EXPECT_TRUE(profile.skip_if_unchanged);
  EXPECT_EQ(model("[[backup.snapshots]]\nsources = ['a']\n").sources[0].host, "this-computer");

  const ProfileModel hooked = model("[backup.hooks]\nrun-before = ['y']\n[[backup.snapshots]]\nsources = ['a']\n");
  EXPECT_TRUE(hooked.sources[0].has_run_before);
}

TEST_F(ProfileModelTest, CountsOnlyEffectiveKeepRules) {
  struct Case {
    const char* forget;
    bool want;
  };
  const Case cases[] = {
      {"[forget]\nkeep-daily = false\nkeep-tags = []\n", false},
      {"[forget]\nkeep-daily = 0\n", true},
      {"[forget]\nkeep-tags = ['a']\n", true},
      {"[forget]\nkeep-within = '1y'\n", true},
      {"[forget]\nkeep = 5\nkeeper = 3\nprune = true\n", false},
      {"forget = 'keep-daily'\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(model(c.forget).has_keep_rule, c.want) << c.forget;
}

TEST_F(ProfileModelTest, ReadsTheRestAndTreatsWrongTypesAsAbsent) {
  const ProfileModel profile = model(
      "[global]\nuse-profiles = ['common', 'home', 3, 'home']\ngroup-by = 'host'\n"
      "hooks = { run-before = ['z'] }\n"
      "[global.env]\nQUARRYTIDE_CHECK_SUBSETS = 5\nQUARRYTIDE_BACKUP_CRON = '@daily'\nA = 'a'\n"
      "[repository]\nrepository = '/r'\nkey = 0\nhooks = { run-before = [] }\n"
      "[copy]\ntargets = ['offsite', 4, 'cloud']\n"
      "[forget]\ndelete-unchanged = true\nprune = 'true'\n");
  EXPECT_EQ(profile.use_profiles, (Texts{"common"}));
  EXPECT_EQ(profile.group_by, "host");
  EXPECT_EQ(profile.env, (std::map<std::string, std::string>{{"A", "a"}, {"QUARRYTIDE_BACKUP_CRON", "@daily"}}));
  EXPECT_EQ(profile.copy_targets, (Texts{"offsite", "cloud"}));
  EXPECT_TRUE(profile.has_password);
  EXPECT_TRUE(profile.delete_unchanged);
  EXPECT_FALSE(profile.prune_on_forget);
  EXPECT_TRUE(profile.global_runs_before);
  EXPECT_FALSE(profile.repository_runs_before);
  EXPECT_EQ(profile.location, "/r");

  const ProfileModel bare = model("[global]\ngroup-by = 1\n[repository]\nrepository = 2\npassword-command = false\n");
  EXPECT_EQ(bare.group_by, "host,label,paths");
  EXPECT_FALSE(bare.location.has_value());
  EXPECT_TRUE(bare.has_password);
  EXPECT_FALSE(model("").has_password);
}

TEST_F(ProfileModelTest, AnyOfRusticsSixCredentialKeysIsAPassword) {
  for (const char* key : {"key", "key-file", "key-command", "password", "password-file", "password-command"}) {
    EXPECT_TRUE(model(std::string("[repository]\nrepository = '/r'\n") + key + " = 'x'\n").has_password) << key;
  }
  EXPECT_FALSE(model("[repository]\nrepository = '/r'\nkeys = 'x'\n").has_password);
}

TEST_F(ProfileModelTest, SharesTheRecordedPathBetweenCopies) {
  const ProfileModel profile = model("[[backup.snapshots]]\nsources = ['a']\n");
  const ProfileModel copy = profile;
  copy.sources[0].recorded_path->set_value(std::vector<std::string>{"/recorded"});
  EXPECT_EQ(profile.sources[0].recorded_path->value(), std::vector<std::string>{"/recorded"});
}

}  // namespace
}  // namespace quarrytide
