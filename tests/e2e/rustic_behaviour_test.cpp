// The real executable against what rustic itself does, as the stand-in mimics it: the versions it
// accepts, unread items, and variables of rustic's own that would change the outcome of a call.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/standin_environment.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

struct RusticBehaviourTest : testing::Test {
  TemporaryFolder root;

  RusticBehaviourTest() {
    std::filesystem::create_directories(root / "src/docs");
    write_text_file(root / "src/docs/a.txt", "alpha");
    write_text_file(root / "src/docs/b.txt", "beta");
    write_text_file(root / "src/c.txt", "gamma");
    write_text_file(root / "config/rustic/home.toml",
                    "[repository]\nrepository = \"" + (root / "repos/home").string() +
                        "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 3\n\n[[backup.snapshots]]\nsources = [\"" +
                        (root / "src").string() + "\"]\n");
  }

  ProgramResult run(std::vector<std::string> arguments, std::map<std::string, std::optional<std::string>> more = {}) {
    arguments.insert(arguments.begin(), QUARRYTIDE_EXE);
    auto options = standin_options(root, std::move(more));
    options.working_directory = root.path().string();
    return run_program(arguments, options);
  }
};

TEST_F(RusticBehaviourTest, OnlyARusticWithProgressLinesIsAccepted) {
  struct Case {
    const char* answer;
    int exit_code;
    std::string shown;  // a text of the output; empty: no version text at all
  };
  const Case cases[] = {
      {"0.11.2", 1, "rustic 0.11.2 is too old: install 0.11.3 or newer"},
      {"0.11.3", 0, ""},
      {"0.11.4", 0, ""},
      {"0.12.0", 0, "rustic 0.12.0 is newer than the tested 0.11"},
  };
  for (const auto& c : cases) {
    auto listed = run({"collections"}, {{"RUSTIC_STANDIN_VERSION", c.answer}});
    const std::string shown = listed.out + listed.err;
    EXPECT_EQ(listed.exit_code == 1, c.exit_code == 1) << c.answer << ": " << shown;
    if (c.shown.empty()) {
      EXPECT_EQ(shown.find("rustic 0."), std::string::npos) << c.answer << ": " << shown;
      EXPECT_NE(shown.find("home"), std::string::npos) << c.answer << ": " << shown;
    } else {
      EXPECT_NE(shown.find(c.shown), std::string::npos) << c.answer << ": " << shown;
    }
  }
}

TEST_F(RusticBehaviourTest, EachUnreadFileIsNamedWithItsReason) {
  const std::string first = (root / "src/docs/a.txt").string(), second = (root / "src/c.txt").string();
  auto backup = run({"backup", "-c", "home"}, {{"RUSTIC_STANDIN_UNREAD", first + ":" + second}});
  const std::string shown = backup.out + backup.err;
  EXPECT_NE(backup.exit_code, 1) << shown;
  EXPECT_NE(shown.find("could not read 2 items"), std::string::npos) << shown;
  for (const auto& path : {first, second}) {
    EXPECT_NE(shown.find(path + " (Permission denied)"), std::string::npos) << path << "\n" << shown;
  }
  EXPECT_EQ(shown.find("Error ("), std::string::npos) << shown;

  auto listed = run({"collections"});
  EXPECT_NE(listed.exit_code, 0) << "the backup was not a clean one\n" << listed.out;
  EXPECT_NE(listed.out.find("could not read 2 items"), std::string::npos) << listed.out;
}

TEST_F(RusticBehaviourTest, RusticsOwnVariablesChangeNoOutcome) {
  const std::map<std::string, std::optional<std::string>> exported = {{"RUSTIC_PROGRESS_INTERVAL", "5s"},
                                                                      {"RUSTIC_DRY_RUN_WARMUP", "true"}};
  auto listed = run({"collections"}, exported);
  EXPECT_EQ(listed.out.find("not a rustic profile"), std::string::npos) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("home  ●"), std::string::npos) << listed.out << listed.err;

  auto backup = run({"backup", "-c", "home"}, exported);
  ASSERT_EQ(backup.exit_code, 0) << backup.out << backup.err;
  EXPECT_NE((backup.out + backup.err).find("home: backed up"), std::string::npos) << backup.out << backup.err;

  const auto restored = root / "restored";
  auto restore = run({"restore", "-c", "home", "--to", restored.string()}, exported);
  ASSERT_EQ(restore.exit_code, 0) << restore.out << restore.err;
  bool found = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(restored)) {
    if (entry.path().filename() == "b.txt") found = read_text_file(entry.path()) == "beta";
  }
  EXPECT_TRUE(found) << "the files are really restored\n" << restore.out << restore.err;
}

TEST_F(RusticBehaviourTest, ASourceWithACommaIsAWarningOfItsCollection) {
  const auto odd = root / "src/a,b";
  std::filesystem::create_directories(odd);
  write_text_file(root / "config/rustic/odd.toml",
                  "[repository]\nrepository = \"" + (root / "repos/odd").string() +
                      "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" + odd.string() + "\"]\n");
  auto listed = run({"collections", "-c", "odd"});
  EXPECT_NE(listed.out.find("the source " + odd.string() + " holds a comma"), std::string::npos) << listed.out;
  auto json = run({"collections", "-c", "odd", "--json"});
  EXPECT_NE(json.out.find(R"("kind":"comma-in-source")"), std::string::npos) << json.out;
  auto home = run({"collections", "-c", "home"});
  EXPECT_EQ(home.out.find("holds a comma"), std::string::npos) << home.out;
}

}  // namespace
}  // namespace quarrytide
