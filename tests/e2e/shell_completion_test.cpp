// Completion in the real shells: each registration script, loaded by its shell, asks the built
// executable for the profile names after `-c`. zsh completes only at its line editor, so it runs
// in a tmux session of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

struct ShellCompletionTest : ::testing::Test {
  TemporaryFolder home;

  void SetUp() override {
    std::filesystem::create_directories(home / "config" / "rustic");
    std::filesystem::create_directories(home / "work");
    for (const char* name : {"docs", "downloads", "photos", "mes photos"}) {
      std::ofstream(home / "config" / "rustic" / (std::string(name) + ".toml"))
          << "[repository]\nrepository = \"/tmp/r\"\n[copy]\ntargets = [\"offsite\"]\n"
             "[[backup.snapshots]]\nsources = [\"/tmp\"]\n";
    }
    std::ofstream(home / "config" / "rustic" / "offsite.toml") << "[repository]\nrepository = \"/tmp/o\"\n";
  }

  ProgramOptions options() const {
    const std::string folder = std::filesystem::path(QUARRYTIDE_EXE).parent_path().string();
    ProgramOptions result;
    result.environment = {{"HOME", home.path().string()},
                          {"XDG_CONFIG_HOME", (home / "config").string()},
                          {"PATH", folder + ":/usr/bin:/bin"},
                          {"ZDOTDIR", home.path().string()},
                          {"TERM", "xterm"}};
    result.working_directory = (home / "work").string();
    return result;
  }
};

TEST_F(ShellCompletionTest, BashOffersTheMatchingProfilesQuoted) {
  const auto complete = [&](const std::string& words) {
    auto result = run_program({"/bin/bash", "-c",
                               "source <(COMPLETE=bash quarrytide); COMP_WORDS=(quarrytide " + words +
                                   "); COMP_CWORD=3; _quarrytide; printf '%s\\n' \"${COMPREPLY[@]}\""},
                              options());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  };
  EXPECT_EQ(complete("backup -c do"), "docs\ndownloads\n");
  EXPECT_EQ(complete("backup -c me"), "mes\\ photos\n");
  EXPECT_EQ(complete("backup -c 'mes\\ p'"), "mes\\ photos\n");
  EXPECT_EQ(complete("backup -c of"), "\n") << "a copy target is no collection";
  EXPECT_EQ(complete("copy -r of"), "offsite\n");
}

TEST_F(ShellCompletionTest, FishOffersTheMatchingProfilesAndTheHelpOfCommands) {
  auto result = run_program({"/usr/bin/fish", "--no-config", "-c",
                             "COMPLETE=fish quarrytide | source; complete -C 'quarrytide backup -c do'; "
                             "complete -C 'quarrytide ba'"},
                            options());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.rfind("docs\ndownloads\nbackup\tBack up a collection", 0), 0u) << result.out;
}

TEST_F(ShellCompletionTest, ZshOffersTheMatchingProfilesAtItsLineEditor) {
  std::ofstream(home / ".zshrc") << "autoload -Uz compinit && compinit -u\nsource <(COMPLETE=zsh quarrytide)\nPS1='ready> '\n";
  const std::string socket = (home / "tmux").string();
  auto opts = options();
  auto tmux = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/tmux", "-S", socket});
    return run_program(arguments, opts);
  };
  struct Session {
    std::function<ProgramResult(std::vector<std::string>)> run;
    ~Session() { run({"kill-server"}); }
  } session{tmux};
  ASSERT_EQ(tmux({"new-session", "-d", "-x", "100", "-y", "10", "zsh -i"}).exit_code, 0);
  auto screen = [&] { return tmux({"capture-pane", "-p"}).out; };
  EXPECT_TRUE(eventually([&] { return screen().find("ready>") != std::string::npos; }, std::chrono::seconds(30)))
      << screen();
  tmux({"send-keys", "quarrytide backup -c do", "Tab"});
  EXPECT_TRUE(eventually([&] {
    const std::string shown = screen();
    return shown.find("docs") != std::string::npos && shown.find("downloads") != std::string::npos;
  })) << screen();
  EXPECT_EQ(screen().find("photos"), std::string::npos);
}

TEST_F(ShellCompletionTest, AValueThatNamesNoKnownShellIsLeftToOtherTools) {
  for (const char* value : {"1", "tcsh", "0"}) {
    auto opts = options();
    opts.environment["COMPLETE"] = value;
    auto result = run_program({QUARRYTIDE_EXE, "--version"}, opts);
    EXPECT_EQ(result.exit_code, 0) << value << result.err;
    EXPECT_EQ(result.out.rfind("quarrytide ", 0), 0u) << value << result.out;
  }
}

}  // namespace
}  // namespace quarrytide
