// The README's road for a new user, taken by the real executable against the rustic stand-in: its
// two profiles as the README writes them (with this test's folders for the README's paths and a
// loopback receiver for its notification URL), then each command of its first-backup and restore
// blocks, and the command its scheduling lines run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/standin_environment.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

std::string readme() { return read_text_file(std::filesystem::path(QUARRYTIDE_TESTS_DIR) / ".." / "README.md"); }

// The fenced blocks of one language, in order.
std::vector<std::string> blocks(const std::string& text, const std::string& language) {
  std::vector<std::string> found;
  const std::regex fence("```" + language + "\n([^`]*)```");
  for (std::sregex_iterator it(text.begin(), text.end(), fence), end; it != end; ++it) found.push_back((*it)[1].str());
  return found;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The `quarrytide …` lines of a shell block as argument lists, comments left out and `~` expanded.
std::vector<std::vector<std::string>> commands(const std::string& block, const std::string& home) {
  std::vector<std::vector<std::string>> found;
  std::istringstream lines(block);
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::vector<std::string> arguments;
    for (std::string word; words >> word;) arguments.push_back(word.starts_with("~/") ? home + word.substr(1) : word);
    if (!arguments.empty() && arguments[0] == "quarrytide") found.push_back(std::move(arguments));
  }
  return found;
}

TEST(ReadmeWalk, TheFirstCollectionIsBackedUpCopiedRestoredAndScheduled) {
  TemporaryFolder root;
  corvanta::testing::LoopbackServer receiver(corvanta::testing::answer_all(corvanta::testing::http_response(200)));
  const std::string text = readme();
  const auto profiles = blocks(text, "toml");
  ASSERT_GE(profiles.size(), 2u);
  const std::string sources = (root / "me").string();
  const auto adapt = [&](std::string profile) {
    profile = replaced(profile, "/srv/backup/home", (root / "repos/home").string());
    profile = replaced(profile, "/media/me/usb/offsite", (root / "repos/offsite").string());
    profile = replaced(profile, "/home/me", sources);
    return std::regex_replace(profile, std::regex("ntfy://[^\"]*"),
                              "json://127.0.0.1:" + std::to_string(receiver.port()) + "/hook");
  };
  write_text_file(root / "config/rustic/home.toml", adapt(profiles[0]));
  write_text_file(root / "config/rustic/offsite.toml", adapt(profiles[1]));
  write_text_file(root / "me/notes.txt", "first words\n");

  auto options = standin_options(root);
  options.working_directory = root.path().string();
  const auto run = [&](std::vector<std::string> arguments) {
    arguments[0] = QUARRYTIDE_EXE;
    return run_program(arguments, options);
  };

  const auto shell = blocks(text, "sh");
  std::vector<std::vector<std::string>> first, restore;
  for (const auto& block : shell) {
    for (auto& command : commands(block, (root / "home").string())) {
      if (command.size() > 1 && command[1] == "restore") {
        restore.push_back(std::move(command));
      } else if (command.size() > 1 && command[1] != "--version") {
        first.push_back(std::move(command));
      }
    }
  }
  ASSERT_EQ(first.size(), 4u) << "backup, collections, copy, notify";
  for (const auto& command : first) {
    auto result = run(command);
    EXPECT_EQ(result.exit_code, 0) << testing::PrintToString(command) << "\n" << result.out << result.err;
  }
  EXPECT_TRUE(std::filesystem::exists(root / "repos/offsite/config")) << "the copy target was created";
  EXPECT_FALSE(receiver.requests().empty()) << "notify sent the status";

  // Restores: look, beside, in place, each as the README lists them.
  ASSERT_EQ(restore.size(), 3u);
  write_text_file(root / "me/notes.txt", "changed since\n");
  auto dry = run(restore[0]);
  EXPECT_EQ(dry.exit_code, 0) << dry.out << dry.err;
  EXPECT_EQ(read_text_file(root / "me/notes.txt"), "changed since\n") << "a dry run writes nothing";
  auto beside = run(restore[1]);
  EXPECT_EQ(beside.exit_code, 0) << beside.out << beside.err;
  EXPECT_EQ(read_text_file(root / "home/restored" / std::filesystem::path(sources).relative_path() / "notes.txt"),
            "first words\n");
  auto in_place = run(restore[2]);
  EXPECT_EQ(in_place.exit_code, 0) << in_place.out << in_place.err;
  EXPECT_EQ(read_text_file(root / "me/notes.txt"), "first words\n");

  // The crontab line and the systemd service run the same command; the crontab line finds the
  // program where a user's and root's installs put it and writes no file of its own.
  const std::regex cron_line(
      R"(\*/15 \* \* \* \* PATH="\$HOME/\.local/bin:/usr/local/bin:\$PATH" quarrytide (due --all) 2>&1 \| logger -t quarrytide-due\n)");
  std::smatch cron;
  ASSERT_TRUE(std::regex_search(text, cron, cron_line));
  ASSERT_NE(text.find("ExecStart=%h/.local/bin/quarrytide " + cron[1].str() + "\n"), std::string::npos);
  auto dry_due = run({"quarrytide", "due", "--all", "--dry-run"});
  EXPECT_EQ(dry_due.exit_code, 0) << dry_due.out << dry_due.err;
  auto due = run({"quarrytide", "due", "--all"});
  EXPECT_EQ(due.exit_code, 0) << due.out << due.err;
}

}  // namespace
}  // namespace quarrytide
