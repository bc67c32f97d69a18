// The command `update` of the real executable, on a stripped copy of it, against a release
// server on loopback.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "base/hex.hpp"
#include "base/version.hpp"
#include "release_fixture.hpp"
#include "support/process.hpp"
#include "update/release_download.hpp"
#include "update/self_update.hpp"

namespace quarrytide {
namespace {

// Each test gets a stripped copy of the built executable in its own folder, a release server, and
// a signing key whose public PEM is written to keys.pem, which QUARRYTIDE_RELEASE_KEYS points at.
class UpdateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    corvanta::testing::trusted_certificates();
    std::filesystem::create_directories(folder_ / "bin");
    // Stripping writes a separate output file with -o, so the update can replace the copy while
    // the built executable stays untouched.
    ASSERT_EQ(run_program({"/usr/bin/strip", "-o", executable().string(), QUARRYTIDE_EXE}).exit_code, 0);
    write_text_file(folder_ / "keys.pem", key_.public_pem());
  }

  // Publishes release `next_` whose zip holds `program`, a script; returns the zip.
  std::string publish(const std::string& program) {
    // The zip holds one entry named quarrytide; the same bytes are returned so a test can serve
    // them elsewhere.
    const std::string archive = testing::make_archive(folder_.path(), "zip", {{"quarrytide", program}});
    testing::publish_release(server_, key_, next_, archive);
    return archive;
  }

  ProgramResult update(std::vector<std::string> arguments, bool with_url = true) {
    ProgramOptions options;
    // Home, config and state all live under the test folder; an empty release URL is how
    // with_url=false turns updates off; the locale variables are given as std::nullopt, as
    // QUARRYTIDE_RUSTIC_BIN is below when it is meant to be unset, so the English messages matched
    // here do not depend on the caller.
    options.environment = {{"HOME", (folder_ / "home").string()},
                           {"XDG_CONFIG_HOME", (folder_ / "home/config").string()},
                           {"QUARRYTIDE_STATE_DIR", (folder_ / "state").string()},
                           {"QUARRYTIDE_RELEASE_KEYS", (folder_ / "keys.pem").string()},
                           {"QUARRYTIDE_RELEASE_URL", with_url ? server_.url() : std::string()},
                           {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LANG", std::nullopt}};
    // The copy's path goes first as the program to run, ahead of the command's own arguments.
    arguments.insert(arguments.begin(), executable().string());
    return run_program(arguments, options);
  }

  std::filesystem::path executable() const { return folder_ / "bin" / "quarrytide"; }

  TemporaryFolder folder_;
  testing::ReleaseServer server_;
  testing::SigningKey key_;
  const std::string next_ = QUARRYTIDE_NEXT_VERSION;
};

TEST_F(UpdateCommand, WithoutAReleaseAddressUpdatesAreOff) {
  // Exit status 1, and the server logs no request at all.
  auto result = update({"update"}, false);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("error: updates are off: set QUARRYTIDE_RELEASE_URL"), std::string::npos) << result.err;
  EXPECT_TRUE(server_.targets().empty());
}

TEST_F(UpdateCommand, ADryRunOnlySaysWhatIsAvailable) {
  // The script only needs to answer the next version; a dry run never runs or installs it.
  publish(testing::version_script("quarrytide " + next_));
  const std::string before = read_text_file(executable());
  auto result = update({"update", "--dry-run"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE((result.out + result.err).find("Quarrytide " + next_ + " is available, this is " +
                                           std::string(program_version)),
            std::string::npos)
      << result.out << result.err;
  // Only the latest-release query reaches the server; no archive is downloaded.
  EXPECT_EQ(server_.targets(), std::vector<std::string>{"/releases/latest"});
  // Compared with == inside EXPECT_TRUE so that a failure does not print the whole binary.
  EXPECT_TRUE(read_text_file(executable()) == before);
}

TEST_F(UpdateCommand, AnUpdateHandsOverToTheNewExecutable) {
  // The new release is the program relinked a minor version up.
  testing::publish_release(server_, key_, next_, testing::stripped_executable_zip(QUARRYTIDE_NEXT_EXE));
  struct stat before {};
  ASSERT_EQ(::stat(executable().c_str(), &before), 0);
  auto result = update({"update"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string all = result.out + result.err;
  EXPECT_NE(all.find("Quarrytide updated from " + std::string(program_version) + " to " + next_), std::string::npos)
      << all;
  // The second message comes from the new executable running its own update check after the
  // handover.
  EXPECT_NE(all.find("Quarrytide " + next_ + " is up to date"), std::string::npos) << "the new one's own check: " << all;
  struct stat after {};
  ASSERT_EQ(::stat(executable().c_str(), &after), 0);
  // A new inode shows the file was replaced by another file rather than rewritten in place.
  EXPECT_NE(after.st_ino, before.st_ino);
  // Only the permission bits are compared, and they must be exactly 0755.
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(run_program({executable().string(), "--version"}).out, "quarrytide " + next_ + "\n");
  // The old copy is left for the new executable to delete, and after the run it must be gone.
  EXPECT_FALSE(std::filesystem::exists(old_executable_path(executable()))) << "the new one removed the old file";
}

TEST_F(UpdateCommand, AFailedUpdateLeavesTheExecutableAsItWas) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> texts;  // parts of standard error
  };
  // The cases run in order against one server and folder; each arrange publishes a new release
  // over the previous one, and each must leave the executable exactly as it was.
  const Case cases[] = {
      {"does not run", [&] { publish(testing::version_script("quarrytide 0.0.1")); }, {"does not run here"}},
      {"body cut",
       [&] {
         // The server answers /q.zip with the archive cut after 100 bytes, so the download fails
         // partway.
         server_.serve_cut("/q.zip", publish(testing::version_script("quarrytide " + next_)), 100);
       },
       {"error: cannot download " + server_.url("/q.zip") + ". "}},
      // It answers its version, so it replaces this one, and then fails its own update step.
      {"new one fails",
       [&] {
         // A shell script that prints the expected version for --version and fails with status 3
         // for anything else.
         publish("#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'quarrytide " + next_ +
                 "'; exit 0; fi\necho 'error: cannot run rustic: broken' >&2\nexit 3\n");
       },
       {"error: cannot run rustic: broken\n",
        "error: quarrytide " + next_ + " failed its own update step (exit status 3), so quarrytide " +
            std::string(program_version) + " is back in place\n"}},
  };
  const std::string before = read_text_file(executable());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto result = update({"update"});
    EXPECT_EQ(result.exit_code, 1);
    for (const auto& text : c.texts) EXPECT_NE(result.err.find(text), std::string::npos) << result.err;
    // After each failure the bytes and the reported version are the old ones, and neither the
    // partial download nor the old-executable file is left behind.
    EXPECT_TRUE(read_text_file(executable()) == before);
    EXPECT_EQ(run_program({executable().string(), "--version"}).out, "quarrytide " + std::string(program_version) + "\n");
    EXPECT_FALSE(std::filesystem::exists(partial_path(executable())));
    EXPECT_FALSE(std::filesystem::exists(old_executable_path(executable())));
  }
}

}  // namespace
}  // namespace quarrytide

namespace quarrytide {
namespace {

// The built executable itself is run, not a stripped copy, with no release settings at all.
TEST(RusticCheck, ACommandThatRunsWorkChecksForRusticFirst) {
  TemporaryFolder folder;
  ProgramOptions options;
  // PATH names a folder that is never created, so no rustic can be found on the path.
  options.environment = {{"HOME", (folder / "home").string()},
                         {"XDG_CONFIG_HOME", (folder / "home/config").string()},
                         {"QUARRYTIDE_STATE_DIR", (folder / "state").string()},
                         {"PATH", (folder / "empty").string()},
                         {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt}, {"LANG", std::nullopt}};
  // A setting that names no file would make every run fail: it is an error at once.
  options.environment["QUARRYTIDE_RUSTIC_BIN"] = (folder / "missing/rustic").string();
  // backup --all stands for any command that runs work.
  auto named = run_program({QUARRYTIDE_EXE, "backup", "--all"}, options);
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_NE(named.err.find("QUARRYTIDE_RUSTIC_BIN names " + (folder / "missing/rustic").string() +
                           ", which does not exist"),
            std::string::npos)
      << named.err;

  // No rustic at all and no terminal to ask on: nothing is downloaded, and the command goes on to
  // its own error.
  options.environment["QUARRYTIDE_RUSTIC_BIN"] = std::nullopt;
  auto missing = run_program({QUARRYTIDE_EXE, "backup", "--all"}, options);
  EXPECT_EQ(missing.exit_code, 1);
  // With no terminal to ask on, nothing is installed into the home's .local/bin.
  EXPECT_FALSE(std::filesystem::exists(folder / "home/.local/bin/rustic"));
  // The command gets as far as running rustic and reports its own error.
  EXPECT_TRUE(missing.err.starts_with("error: cannot run rustic")) << missing.err;
}

}  // namespace
}  // namespace quarrytide
