// A run command prepared against profiles that the rustic stand-in reads: the selection is checked
// once the profiles are loaded, and a Ctrl-C while rustic runs ends the command with 130.
#include <signal.h>

#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/standin_environment.hpp"
#include "state/run_rows.hpp"
#include "state/state_store.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

struct PreparedCommandTest : testing::Test {
  TemporaryFolder root;

  PreparedCommandTest() {
    write_text_file(root / "config/rustic/home.toml",
                    "[repository]\nrepository = \"" + (root / "repo").string() +
                        "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" + (root / "src").string() +
                        "\"]\n");
  }

  ProgramOptions options(std::map<std::string, std::optional<std::string>> more = {}) const {
    return standin_options(root, std::move(more));
  }

  // The stand-in that runs now, from the file it keeps rewriting while it delays.
  std::optional<int> running_standin() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root / "standin", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("busy-", 0) == 0) return std::stoi(name.substr(5));
    }
    return std::nullopt;
  }
};

int parent_of(int pid) {
  const std::string text = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  char state = 0;
  int parent = 0;
  fields >> state >> parent;
  return parent;
}

TEST_F(PreparedCommandTest, TheSelectionIsCheckedAgainstTheLoadedProfiles) {
  auto unknown = run_program({QUARRYTIDE_EXE, "backup", "-c", "nosuch"}, options());
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err.rfind("error: ", 0), 0u) << unknown.err;
  EXPECT_NE(unknown.err.find("nosuch"), std::string::npos) << unknown.err;

  auto known = run_program({QUARRYTIDE_EXE, "backup", "-c", "home"}, options());
  EXPECT_EQ(known.err.find("error: "), std::string::npos) << known.err;
  EXPECT_TRUE(std::filesystem::exists(root / "state"));
}

TEST_F(PreparedCommandTest, ADryRunKeepsTheStateFolderUntouched) {
  auto dry = run_program({QUARRYTIDE_EXE, "backup", "--all", "--dry-run"}, options());
  EXPECT_EQ(dry.err.find("error: "), std::string::npos) << dry.err;
  EXPECT_FALSE(std::filesystem::exists(root / "state" / "state"));
}

TEST_F(PreparedCommandTest, OneCtrlCEndsTheCommandWith130AndNoErrorLine) {
  auto command = std::async(std::launch::async, [&] {
    return run_program({QUARRYTIDE_EXE, "backup", "--all"}, options({{"RUSTIC_STANDIN_DELAY_SHOW_CONFIG", "3s"}}));
  });
  std::optional<int> standin;
  ASSERT_TRUE(eventually([&] { return (standin = running_standin()).has_value(); }));
  ::kill(parent_of(*standin), SIGINT);
  auto result = command.get();
  EXPECT_EQ(result.exit_code, 130);
  EXPECT_EQ(result.err, "");
}

TEST_F(PreparedCommandTest, ASecondSignalEndsItAtOnceWithRusticsGroup) {
  auto command = std::async(std::launch::async, [&] {
    return run_program({QUARRYTIDE_EXE, "backup", "--all"},
                       options({{"RUSTIC_STANDIN_DELAY_SHOW_CONFIG", "60s"},
                                {"RUSTIC_STANDIN_IGNORE_SIGTERM_SHOW_CONFIG", "1"}}));
  });
  std::optional<int> standin;
  ASSERT_TRUE(eventually([&] { return (standin = running_standin()).has_value(); }));
  const int program = parent_of(*standin);
  ::kill(program, SIGTERM);
  ::kill(program, SIGHUP);
  auto result = command.get();
  EXPECT_EQ(result.exit_code, 130);
  EXPECT_TRUE(eventually([&] { return processes_in_group(*standin).empty(); }));
}

TEST_F(PreparedCommandTest, CtrlCDuringABackupThatIgnoresSigtermEndsWith130AndItsGroupGone) {
  write_text_file(root / "config/rustic/photos.toml",
                  "[repository]\nrepository = \"" + (root / "photos-repo").string() +
                      "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" + (root / "src").string() + "\"]\n");
  std::filesystem::create_directories(root / "src");
  auto command = std::async(std::launch::async, [&] {
    return run_program({QUARRYTIDE_EXE, "backup", "--all"},
                       options({{"RUSTIC_STANDIN_DELAY_BACKUP", "60s"}, {"RUSTIC_STANDIN_IGNORE_SIGTERM_BACKUP", "1"}}));
  });
  std::optional<int> standin;
  ASSERT_TRUE(eventually([&] { return (standin = running_standin()).has_value(); }, std::chrono::seconds(20)));
  ::kill(parent_of(*standin), SIGINT);
  auto result = command.get();
  EXPECT_EQ(result.exit_code, 130);
  EXPECT_EQ(result.err.find("error: "), std::string::npos) << result.err;
  EXPECT_TRUE(eventually([&] { return processes_in_group(*standin).empty(); }));

  // The running backup is kept as interrupted; the queued run of the other collection, which
  // never started, is gone.
  auto store = open_state_database(root / "state");
  ASSERT_TRUE(store) << to_long_text(store.error());
  const auto home = read_recent_runs(*store, "home", 10);
  ASSERT_EQ(home.size(), 1u);
  EXPECT_EQ(home[0].status, RunStatus::Interrupted);
  EXPECT_TRUE(read_recent_runs(*store, "photos", 10).empty());
}

}  // namespace
}  // namespace quarrytide
