/*
 * Tests the quarrytide.env settings file: where the user and machine configuration folders are,
 * how load_env_file puts the file's lines into the environment, and how set_env_file_value
 * rewrites one line. The fixture points a fake platform at folders inside a temporary folder and
 * unsets every known setting and the test variables, and the scoped environment restores them
 * afterwards. Loading keeps variables that are already set, stops at the first bad line, and
 * refuses files that are not regular, too large, or open to others when elevated. A failed write
 * leaves the old content and no extra file.
 */
#include "base/settings_file.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/settings.hpp"
#include "support/fake_platform.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

// Reads the live process environment, so tests see what loading set; an unset variable gives
// nullopt.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Only the permission, set-id and sticky bits are kept, so results compare directly with modes
  // such as 0600.
  return status.st_mode & 07777;
}

// A user folder and a machine folder of their own, and none of the variables the tests load.
class SettingsFile : public ::testing::Test {
 protected:
  SettingsFile() {
    platform.user_config = folder / "home" / ".config";
    platform.machine_config = folder / "etc";
    for (const Setting& row : SETTINGS) environment.unset(std::string(row.name));
    for (const char* name : {"A", "B", "C"}) environment.unset(name);
  }

  fs::path user_file() const { return folder / "home" / ".config" / "quarrytide" / "quarrytide.env"; }
  fs::path machine_file() const { return folder / "etc" / "quarrytide" / "quarrytide.env"; }

  TemporaryFolder folder;
  FakePlatform platform;
  ScopedEnvironment environment;
};

TEST_F(SettingsFile, FoldersOfTheUserOrOfTheMachine) {
  const fs::path user = folder / "home" / ".config", etc = folder / "etc";
  // The user folder is listed first and the machine folder second. A normal process uses the user
  // folder and an elevated one the machine folder, so an elevated process without a machine folder
  // has none. With both folders gone, nothing is listed.
  EXPECT_EQ(config_dirs("rustic", platform), (std::vector<fs::path>{user / "rustic", etc / "rustic"}));
  EXPECT_EQ(config_dir("rustic", platform), user / "rustic");
  EXPECT_EQ(env_file_path(platform), user_file());
  platform.elevated = true;
  EXPECT_EQ(config_dir("rustic", platform), etc / "rustic");
  EXPECT_EQ(env_file_path(platform), machine_file());

  platform.machine_config.reset();
  EXPECT_EQ(config_dirs("rustic", platform), (std::vector<fs::path>{user / "rustic"}));
  EXPECT_EQ(config_dir("rustic", platform), std::nullopt) << "elevated without a machine folder";
  platform.elevated = false;
  EXPECT_EQ(config_dir("rustic", platform), user / "rustic");

  platform.user_config.reset();
  EXPECT_EQ(config_dirs("rustic", platform), std::nullopt);
  EXPECT_EQ(env_file_path(platform), std::nullopt);
}

TEST_F(SettingsFile, TheEnvironmentAndTheFirstLineWin) {
  // The leading bytes are a UTF-8 byte order mark, which must be skipped for the first line to
  // read as A. The first A wins over the second, the variable already set beats the file, and the
  // single quotes are removed.
  write_text_file(user_file(), "\xEF\xBB\xBF" "A=first\nQUARRYTIDE_LISTEN=:1\nA=second\nB='quoted'\n");
  environment.set("QUARRYTIDE_LISTEN", ":2");
  ASSERT_TRUE(load_env_file(platform));
  EXPECT_EQ(variable("A"), "first");
  EXPECT_EQ(variable("QUARRYTIDE_LISTEN"), ":2");
  EXPECT_EQ(variable("B"), "quoted");
}

TEST_F(SettingsFile, ABadLineStopsLoadingAfterTheLinesBeforeIt) {
  write_text_file(user_file(), "A=1\nnonsense\nB=2\n");
  const auto loaded = load_env_file(platform);
  ASSERT_FALSE(loaded);
  const auto* env_file = std::get_if<SettingsError::EnvFile>(&loaded.error().value);
  ASSERT_NE(env_file, nullptr);
  EXPECT_EQ(env_file->path, user_file().string());
  EXPECT_EQ(std::get<DotenvError>(env_file->source->value), (DotenvError{2, DotenvProblem::NoEquals}));
  EXPECT_EQ(variable("A"), "1");
  EXPECT_EQ(variable("B"), std::nullopt);
}

TEST_F(SettingsFile, NothingToLoadIsNoError) {
  // A missing file loads nothing and succeeds; so does an elevated process with no machine folder,
  // even though a user file exists.
  EXPECT_TRUE(load_env_file(platform)) << "no file";
  platform.elevated = true;
  platform.machine_config.reset();
  write_text_file(user_file(), "A=1\n");
  EXPECT_TRUE(load_env_file(platform)) << "no folder";
  EXPECT_EQ(variable("A"), std::nullopt);
}

TEST_F(SettingsFile, OnlyASmallRegularFileIsRead) {
  fs::create_directories(user_file().parent_path());
  // A named pipe in the file's place is refused as not a file instead of being read.
  ASSERT_EQ(::mkfifo(user_file().c_str(), 0600), 0);
  auto pipe = load_env_file(platform);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(std::get<SettingsProblem>(std::get<SettingsError::EnvFile>(pipe.error().value).source->value),
            SettingsProblem::NotAFile);
  fs::remove(user_file());
  // Four bytes of content plus settings_file_limit bytes of padding exceed the limit, and nothing
  // from the file is set, not even A.
  write_text_file(user_file(), "A=1\n" + std::string(settings_file_limit, '#'));
  auto large = load_env_file(platform);
  ASSERT_FALSE(large);
  EXPECT_EQ(std::get<SettingsProblem>(std::get<SettingsError::EnvFile>(large.error().value).source->value),
            SettingsProblem::TooLarge);
  EXPECT_EQ(variable("A"), std::nullopt);
}

TEST_F(SettingsFile, AProfileSettingInTheFileFailsTheStartUpCheck) {
  write_text_file(user_file(), "QUARRYTIDE_BACKUP_CRON=@daily\n");
  ASSERT_TRUE(load_env_file(platform));
  // A profile-only key loads into the environment, but check_settings then fails and names it.
  const auto checked = check_settings();
  ASSERT_FALSE(checked);
  EXPECT_EQ(std::get<SettingsError::ProfileOnly>(checked.error().value).key, "QUARRYTIDE_BACKUP_CRON");
}

TEST_F(SettingsFile, ElevatedProcessesRefuseFilesOthersCanChange) {
  write_text_file(machine_file(), "A=1\n");
  const fs::path etc_folder = machine_file().parent_path();
  platform.elevated = true;
  // A group-writable file and a world-writable folder are each refused for an elevated process,
  // both for loading and for writing. Both modes are reset each round, so only one of them is open
  // at a time.
  for (const auto& [path, mode] : {std::pair{machine_file(), 0664}, std::pair{etc_folder, 0777}}) {
    ::chmod(etc_folder.c_str(), 0755);
    ::chmod(machine_file().c_str(), 0600);
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
    const auto loaded = load_env_file(platform);
    ASSERT_FALSE(loaded) << path;
    const auto& source = std::get<SettingsError::EnvFile>(loaded.error().value).source;
    EXPECT_EQ(std::get<SettingsProblem>(source->value), SettingsProblem::OpenToOthers) << path;
    EXPECT_FALSE(set_env_file_value("true", platform)) << path;
    EXPECT_EQ(variable("A"), std::nullopt) << path;
  }
  ::chmod(etc_folder.c_str(), 0755);
  ::chmod(machine_file().c_str(), 0644);
  // With the folder at 0755 and the file at 0644, the same file loads.
  EXPECT_TRUE(load_env_file(platform));
  EXPECT_EQ(variable("A"), "1");
}

TEST(EnvFileLine, ReplacesTheRightLine) {
  struct Case {
    const char* label;
    std::string_view before, after;
  };
  // Assignments and commented-out assignments are found after blanks, # and export. An assignment
  // beats a comment, the first match is replaced and later assignments are commented out. CRLF
  // endings become LF, and the name must match exactly.
  const Case cases[] = {
      {"empty file", "", "QUARRYTIDE_AUTO_UPDATE=true\n"},
      {"appended after the other lines", "A=1\r\nB=2", "A=1\nB=2\nQUARRYTIDE_AUTO_UPDATE=true\n"},
      {"the comment becomes the assignment", "A=1\n# QUARRYTIDE_AUTO_UPDATE=false\nB=2\n",
       "A=1\nQUARRYTIDE_AUTO_UPDATE=true\nB=2\n"},
      {"an assignment wins over a comment",
       "#QUARRYTIDE_AUTO_UPDATE=false\nA=1\n  export QUARRYTIDE_AUTO_UPDATE = false\n",
       "#QUARRYTIDE_AUTO_UPDATE=false\nA=1\nQUARRYTIDE_AUTO_UPDATE=true\n"},
      {"the first of two assignments, the later commented out",
       "QUARRYTIDE_AUTO_UPDATE=1\nA=1\nQUARRYTIDE_AUTO_UPDATE=2\n",
       "QUARRYTIDE_AUTO_UPDATE=true\nA=1\n#QUARRYTIDE_AUTO_UPDATE=2\n"},
      {"the first of two comments", "# QUARRYTIDE_AUTO_UPDATE=1\n# export QUARRYTIDE_AUTO_UPDATE=2\n",
       "QUARRYTIDE_AUTO_UPDATE=true\n# export QUARRYTIDE_AUTO_UPDATE=2\n"},
      {"a longer name is another setting", "QUARRYTIDE_AUTO_UPDATES=false\n",
       "QUARRYTIDE_AUTO_UPDATES=false\nQUARRYTIDE_AUTO_UPDATE=true\n"},
      {"export with more blanks, as the loader reads it", "export   QUARRYTIDE_AUTO_UPDATE=false\n",
       "QUARRYTIDE_AUTO_UPDATE=true\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_env_file_line(c.before, "QUARRYTIDE_AUTO_UPDATE", "true"), c.after) << c.label;
  }
}

TEST_F(SettingsFile, WritingCreatesAPrivateFileInAPrivateFolder) {
  // With no file present, writing creates one holding only the new line, at mode 0600, with both
  // the quarrytide folder and the configuration folder above it at 0700.
  const auto written = set_env_file_value("true", platform);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, user_file());
  EXPECT_EQ(read_text_file(user_file()), "QUARRYTIDE_AUTO_UPDATE=true\n");
  EXPECT_EQ(mode_of(user_file()), 0600u);
  EXPECT_EQ(mode_of(user_file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(user_file().parent_path().parent_path()), 0700u);

  write_text_file(user_file(), "A=1\nQUARRYTIDE_AUTO_UPDATE=true\nB=2\n");
  ASSERT_TRUE(set_env_file_value("false", platform));
  EXPECT_EQ(read_text_file(user_file()), "A=1\nQUARRYTIDE_AUTO_UPDATE=false\nB=2\n");

  platform.user_config.reset();
  const auto no_folder = set_env_file_value("true", platform);
  ASSERT_FALSE(no_folder);
  // Without a user folder there is nowhere to write, and that is its own error.
  EXPECT_TRUE(std::holds_alternative<SettingsError::NoConfigDir>(no_folder.error().value));
}

TEST_F(SettingsFile, AFailedWriteLeavesTheOldContent) {
  // The lone "\xe9" is not valid UTF-8, so the file is refused as unreadable and left untouched.
  write_text_file(user_file(), "A=caf\xe9\n");
  const auto unreadable = set_env_file_value("true", platform);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(std::holds_alternative<SettingsError::EnvFile>(unreadable.error().value));
  EXPECT_EQ(read_text_file(user_file()), "A=caf\xe9\n");

  // A file-size limit makes the write of the new content fail part-way.
  const std::string old_text = "A=" + std::string(100, 'x') + "\n";
  write_text_file(user_file(), old_text);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Exceeding the file-size limit raises SIGXFSZ, which by default ends the process, so the signal
  // is ignored to turn it into a failed write; both the limit and the handler are restored
  // straight after.
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 64 bytes is below the 103-byte old content, and the new content is longer still, so the
  // rewrite cannot be completed.
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto failed = set_env_file_value("true", platform);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<SettingsError::NotWritten>(failed.error().value));
  EXPECT_EQ(read_text_file(user_file()), old_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(user_file().parent_path()), {}), 1) << "no temporary file is left";
}

}  // namespace
}  // namespace quarrytide
