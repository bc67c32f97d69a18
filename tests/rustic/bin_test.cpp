/*
 * Checks how the rustic program is found and how its reported version is judged. Version tests
 * feed output text to rustic_version_probe, compare parsed versions with the tested release
 * through judge_rustic_version, and read the advice in an Unreadable error's long text. Location
 * tests set HOME, PATH and QUARRYTIDE_RUSTIC_BIN through ScopedEnvironment, switch folders with
 * ScopedWorkingFolder and build files in a TemporaryFolder, then call locate_rustic with or
 * without a FakePlatform. The scoped helpers put the process state back when each test ends.
 */
#include "rustic/bin.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "rustic/error.hpp"
#include "support/fake_platform.hpp"
#include "support/scoped_environment.hpp"
#include "support/scoped_working_folder.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

TEST(RusticVersion, ReadsTheLastWordOfTheAnswer) {
  // A trailing newline is ignored and any run of leading v letters is dropped; text with no
  // version word, blank text included, yields no version.
  struct Case { const char* output; std::optional<const char*> version; };
  const Case cases[] = {
      {"rustic v0.12.3\n", "0.12.3"},
      {"rustic 0.13.0-beta.1", "0.13.0-beta.1"},
      {"rustic vv0.12.0", "0.12.0"},
      {"rustic", std::nullopt},
      {"", std::nullopt},
      {"  \n\t", std::nullopt},
  };
  for (const auto& c : cases) {
    auto version = rustic_version_probe(c.output);
    // Stops the test when presence differs, so neither optional is dereferenced while empty below.
    ASSERT_EQ(version.has_value(), c.version.has_value()) << c.output;
    if (version) {
      EXPECT_EQ(display_semantic_version(*version), *c.version);
    }
  }
}

TEST(RusticVersion, TooOldBelowTheFirstReleaseWithProgressLines) {
  auto tested = tested_rustic_version();
  ASSERT_TRUE(tested);
  EXPECT_EQ(display_semantic_version(*tested), "0.11.4");
  EXPECT_EQ(display_semantic_version(oldest_usable_rustic_version()), "0.11.3");
  // With 0.11.4 tested the floor is 0.11.3: a prerelease of 0.11.3 sorts below it and is too old,
  // any 0.11 patch from 0.11.3 up counts as tested, and a later minor or major is untested.
  struct Case { const char* found; RusticVersionFit fit; };
  const Case cases[] = {{"0.10.9", RusticVersionFit::TooOld},  {"0.11.0", RusticVersionFit::TooOld},
                        {"0.11.2", RusticVersionFit::TooOld},  {"0.11.3-rc.1", RusticVersionFit::TooOld},
                        {"0.11.3", RusticVersionFit::Tested},  {"0.11.4", RusticVersionFit::Tested},
                        {"0.11.9", RusticVersionFit::Tested},  {"0.12.0", RusticVersionFit::Untested},
                        {"1.0.0", RusticVersionFit::Untested}};
  for (const auto& c : cases) {
    EXPECT_EQ(judge_rustic_version(*parse_semantic_version(c.found), *tested), c.fit) << c.found;
  }
  // A later tested release raises the floor to its own major and minor.
  EXPECT_EQ(judge_rustic_version(*parse_semantic_version("0.11.9"), *parse_semantic_version("0.12.1")),
            RusticVersionFit::TooOld);
}

// Advice to install the tested release appears only when the found version differs from the tested
// one; the summary is quoted in both texts, and exactly once in the tested one.
TEST(RusticVersion, AnUnreadableOutputAdvisesTheTestedVersionOnlyToAnotherVersion) {
  const auto text = [](const char* version) {
    return to_long_text(RusticError{RusticError::Unreadable{*parse_semantic_version(version), "bad summary", "backup"}});
  };
  EXPECT_NE(text("0.11.3").find("install the tested rustic version"), std::string::npos) << text("0.11.3");
  const std::string tested = text("0.11.4");
  EXPECT_EQ(tested.find("install"), std::string::npos) << tested;
  EXPECT_NE(tested.find("bad summary"), std::string::npos) << tested;
  EXPECT_EQ(tested.find("bad summary"), tested.rfind("bad summary")) << "said once: " << tested;
  EXPECT_NE(text("0.11.3").find("bad summary"), std::string::npos) << text("0.11.3");
}

}  // namespace
}  // namespace quarrytide

namespace quarrytide {
namespace {

TEST(LocateRustic, SettingThenPathThenNothing) {
  TemporaryFolder dir;
  std::filesystem::create_directories(dir / "first/rustic");  // a folder named like the program
  write_text_file(dir / "second/rustic", "");
  ScopedEnvironment environment;
  environment.set("HOME", (dir / "home").string());
  environment.set("PATH", (dir / "first").string() + ":" + (dir / "second").string());

  // A whitespace-only setting counts as unset, so the PATH search runs, passes over first/rustic
  // because it is a folder, and reaches second/rustic.
  environment.set("QUARRYTIDE_RUSTIC_BIN", " \t");
  EXPECT_EQ(locate_rustic(), dir / "second/rustic");

  environment.set("QUARRYTIDE_RUSTIC_BIN", "/missing/rustic");
  EXPECT_EQ(locate_rustic(), "/missing/rustic") << "taken unchanged, unexamined";

  environment.unset("QUARRYTIDE_RUSTIC_BIN");
  // With only the folder entry left, no file named rustic is found, and the result is empty rather
  // than the bare name.
  environment.set("PATH", (dir / "first").string());
  EXPECT_EQ(locate_rustic(), std::nullopt) << "no bare name left to the child's folder";
}

TEST(LocateRustic, RelativeNamesAreTakenFromOurOwnFolder) {
  TemporaryFolder dir;
  write_text_file(dir / "work/tools/rustic", "");
  // A relative setting and a relative PATH entry are both resolved against the working folder,
  // giving the same absolute file.
  const ScopedWorkingFolder work(dir / "work");
  ScopedEnvironment environment;
  environment.set("HOME", (dir / "home").string());
  FakePlatform platform;
  environment.set("QUARRYTIDE_RUSTIC_BIN", "tools/rustic");
  EXPECT_EQ(locate_rustic(platform), dir / "work/tools/rustic");
  environment.unset("QUARRYTIDE_RUSTIC_BIN");
  environment.set("PATH", "tools");
  EXPECT_EQ(locate_rustic(platform), dir / "work/tools/rustic");
}

}  // namespace
}  // namespace quarrytide

namespace quarrytide {
namespace {

TEST(LocateRustic, AnElevatedProcessSearchesOnlyAbsoluteFolders) {
  TemporaryFolder dir;
  write_text_file(dir / "work/rustic", "");
  write_text_file(dir / "work/tools/rustic", "");
  write_text_file(dir / "system/rustic", "");
  const ScopedWorkingFolder work(dir / "work");
  ScopedEnvironment environment;
  environment.set("HOME", (dir / "home").string());
  environment.unset("QUARRYTIDE_RUSTIC_BIN");
  // The two empty entries and the relative tools entry come before the absolute system folder.
  environment.set("PATH", "::tools:" + (dir / "system").string());
  FakePlatform platform;
  EXPECT_EQ(locate_rustic(platform), dir / "work/rustic") << "the empty entry is the current folder";
  platform.elevated = true;
  // Elevated, the empty and relative entries are skipped, leaving only the absolute system folder.
  EXPECT_EQ(locate_rustic(platform), dir / "system/rustic");

  // Root passes over a rustic that others could replace: the file, or a folder on its way.
  write_text_file(dir / "open/rustic", "");
  environment.set("PATH", (dir / "open").string() + ":" + (dir / "system").string());
  // 0666 lets group and others write the file, so the elevated search skips it; 0755 does not, so
  // the file is taken again.
  std::filesystem::permissions(dir / "open/rustic", std::filesystem::perms(0666));
  EXPECT_EQ(locate_rustic(platform), dir / "system/rustic");
  std::filesystem::permissions(dir / "open/rustic", std::filesystem::perms(0755));
  EXPECT_EQ(locate_rustic(platform), dir / "open/rustic");
  // A folder others can write hides the file inside it, unless the sticky bit of 01777 is set.
  std::filesystem::permissions(dir / "open", std::filesystem::perms(0777));
  EXPECT_EQ(locate_rustic(platform), dir / "system/rustic");
  std::filesystem::permissions(dir / "open", std::filesystem::perms(01777));
  EXPECT_EQ(locate_rustic(platform), dir / "open/rustic") << "a sticky folder lets no one replace others' files";
}

}  // namespace
}  // namespace quarrytide
