// The step board on a real terminal: tmux runs the board driver and shows its screen.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

// tmux from PATH (the setup script installs it).
std::string tmux_path() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    auto end = rest.find(':');
    auto candidate = std::filesystem::path(rest.substr(0, end)) / "tmux";
    if (std::filesystem::exists(candidate)) return candidate.string();
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return "tmux";
}

class TmuxScreen {
 public:
  explicit TmuxScreen(const std::string& command) : socket_((dir_ / "tmux").string()) {
    auto started = tmux({"new-session", "-d", "-x", "80", "-y", "24", "-s", "board", command});
    EXPECT_EQ(started.exit_code, 0) << started.err;
    // The driver waits for an answer before it can end, so this is in place by then.
    tmux({"set-option", "-g", "remain-on-exit", "on"});
  }
  ~TmuxScreen() { tmux({"kill-server"}); }

  std::vector<std::string> lines() {
    auto captured = tmux({"capture-pane", "-p", "-t", "board"}).out;
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < captured.size()) {
      auto end = captured.find('\n', start);
      if (end == std::string::npos) end = captured.size();
      result.push_back(captured.substr(start, end - start));
      start = end + 1;
    }
    while (!result.empty() && result.back().empty()) result.pop_back();
    return result;
  }

  // The screen once a line holds `text`; tmux tells no one when its screen changes, so it is
  // looked at again until then.
  std::vector<std::string> wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      auto screen = lines();
      for (const auto& line : screen) {
        if (line.find(text) != std::string::npos) return screen;
      }
      if (std::chrono::steady_clock::now() > deadline) return screen;
      std::this_thread::sleep_for(20ms);
    }
  }

  void type_line(const std::string& text) { tmux({"send-keys", "-t", "board", text, "Enter"}); }

 private:
  ProgramResult tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {tmux_path(), "-f", "/dev/null", "-S", socket_});
    return run_program(arguments, ProgramOptions{.environment = {{"NO_COLOR", "1"}, {"TMUX", std::nullopt}},
                                                 .working_directory = {},
                                                 .input = {}});
  }

  TemporaryFolder dir_;
  std::string socket_;
};

std::size_t count_containing(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t count = 0;
  for (const auto& line : lines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

std::size_t index_of(const std::vector<std::string>& lines, const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  return lines.size();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(TerminalBoard, RedrawsInPlaceBelowWhatIsPrintedAbove) {
  TmuxScreen screen(QUARRYTIDE_BOARD_DRIVER);
  auto asking = screen.wait_for("go on? [y/N]");
  EXPECT_EQ(count_containing(asking, "quarrytide: install"), 1u) << joined(asking);
  EXPECT_EQ(count_containing(asking, "● step done"), 5u) << joined(asking);
  EXPECT_EQ(count_containing(asking, "go on? [y/N]"), 1u) << joined(asking);
  for (const char* gone : {"step 1", "step 2", "step 3", "step 4", "step 5", "step 6"}) {
    EXPECT_EQ(count_containing(asking, gone), 0u) << gone << "\n" << joined(asking);
  }
  EXPECT_LT(index_of(asking, "docs: waiting for nas"), index_of(asking, "quarrytide: install"))
      << joined(asking);

  screen.type_line("y");
  auto finished = screen.wait_for("End of board");
  EXPECT_EQ(count_containing(finished, "quarrytide: install"), 1u) << joined(finished);
  EXPECT_EQ(count_containing(finished, "● step done"), 5u) << joined(finished);
  EXPECT_EQ(count_containing(finished, "● answered yes"), 1u) << joined(finished);
  EXPECT_EQ(count_containing(finished, "[y/N]"), 0u) << joined(finished);
  EXPECT_LT(index_of(finished, "quarrytide: install"), index_of(finished, "End of board"))
      << joined(finished);
}

}  // namespace
}  // namespace quarrytide
