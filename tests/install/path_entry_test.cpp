/*
 * Tests add_folder_to_path, which records a folder as a PATH entry for later logins. For a user it
 * writes an environment.d file under the user config folder, and systemd's own generator reads it
 * back. For root it writes a profile.d shell file, and sh reads it back. Each test adds the folder
 * twice and expects exactly one line, equal to path_entry_line for that mode. A folder already on
 * process_path writes and prints nothing, and refused folders leave no file behind.
 */
#include "install/path_entry.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/captured_streams.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

// A folder name that needs quoting in both file forms.
constexpr const char* awkward = "a'b\\c \"d`";

TEST(PathEntry, AUserLineIsWrittenOnceAndReadBackBySystemd) {
  TemporaryFolder folder;
  const auto dir = folder / "home" / awkward;
  PathEntryPlace place{.process_path = "/usr/bin:/bin", .elevated = false, .user_config = folder / "config"};
  ASSERT_TRUE(add_folder_to_path(dir, place));
  // The second call must leave the file as it was, which the exact one-line text below checks.
  ASSERT_TRUE(add_folder_to_path(dir, place));
  const auto file = folder / "config" / "environment.d" / "50-quarrytide.conf";
  EXPECT_EQ(path_entry_file(place), file);
  const std::string text = read_text_file(file);
  EXPECT_EQ(text, path_entry_line(dir, false) + "\n");

  // systemd's own reader of these files, as a login runs it.
  const char* generator = "/usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator";
  // When the generator is absent only the readback is skipped; the file checks above have already
  // run.
  if (!std::filesystem::exists(generator)) GTEST_SKIP() << "no " << generator;
  // It prints the login's environment quoted for the shell.
  auto output = run_program({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "XDG_CONFIG_HOME=" + (folder / "config").string(),
                             "HOME=" + folder.path().string(), "sh", "-c", "eval \"$(\"$0\")\"; printf %s \"$PATH\"",
                             generator});
  // env -i starts from an empty environment, so only the given PATH, XDG_CONFIG_HOME and HOME
  // reach the generator. sh receives the generator path as $0, evals its output and prints PATH,
  // which must start with the unquoted awkward folder name.
  EXPECT_EQ(output.out, dir.string() + ":/usr/bin:/bin") << output.err;
}

TEST(PathEntry, RootsLineGoesLastAndIsReadBackByTheShell) {
  TemporaryFolder folder;
  const auto dir = folder / awkward;
  // The folder is created here, unlike in the user case, so there is a real folder whose owner can
  // be checked.
  std::filesystem::create_directories(dir);
  PathEntryPlace place{.process_path = "/usr/bin", .elevated = true, .user_config = {}, .profile_d = folder / "profile.d"};
  // Only when the effective user is root is the folder made above owned by root.
  if (::geteuid() != 0) GTEST_SKIP() << "the folder must be root's";
  ASSERT_TRUE(add_folder_to_path(dir, place));
  ASSERT_TRUE(add_folder_to_path(dir, place));
  const auto file = folder / "profile.d" / "quarrytide.sh";
  auto output = run_program({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "sh", "-c", ". \"$0\"; printf %s \"$PATH\"",
                             file.string()});
  // Root's entry is appended after the existing PATH rather than placed in front of it.
  EXPECT_EQ(output.out, "/usr/bin:/bin:" + dir.string());
  EXPECT_EQ(read_text_file(file), path_entry_line(dir, true) + "\n");
}

TEST(PathEntry, NothingForAFolderOnPathAndRefusalsForUnsafeOnes) {
  TemporaryFolder folder;
  // The trailing slash on the listed bin folder must still match folder / "bin".
  PathEntryPlace place{.process_path = "/usr/bin:" + (folder / "bin").string() + "/", .elevated = false,
                       .user_config = folder / "config"};
  CapturedStreams streams;
  ASSERT_TRUE(add_folder_to_path(folder / "bin", place));
  // Finding the folder already on PATH returns success before even the config folder is created.
  EXPECT_FALSE(std::filesystem::exists(folder / "config"));
  EXPECT_EQ(streams.take_out() + streams.take_err(), "");
  // A colon would split the PATH entry, a dollar sign would be expanded by the shell, and a
  // newline would break the one-line entry.
  for (const char* name : {"a:b", "a$b", "a\nb"}) {
    auto added = add_folder_to_path(folder / name, place);
    ASSERT_FALSE(added) << name;
    EXPECT_TRUE(std::holds_alternative<PathEntryError::UnsafeFolder>(added.error().reason));
  }
  // Root takes no folder that others may write.
  std::filesystem::create_directories(folder / "open");
  // Mode 0777 lets every user write the folder.
  std::filesystem::permissions(folder / "open", std::filesystem::perms(0777));
  place.elevated = true;
  place.profile_d = folder / "profile.d";
  auto open = add_folder_to_path(folder / "open", place);
  ASSERT_FALSE(open);
  EXPECT_TRUE(std::holds_alternative<PathEntryError::NotRootOwned>(open.error().reason));
  // The refusal comes before profile.d is created.
  EXPECT_FALSE(std::filesystem::exists(folder / "profile.d"));
}

}  // namespace
}  // namespace quarrytide
