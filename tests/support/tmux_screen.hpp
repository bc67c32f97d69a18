// A program under a real terminal, for the tests of what the command line shows and asks there.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

// tmux from PATH (the setup script installs it).
inline std::string tmux_path() {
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

// A program on a real terminal: a tmux session of its own runs `command` (one shell command line)
// in a window `width` columns wide and 24 lines high and shows its screen; typing goes to it as
// keys. `environment` changes the session's environment as it does a child's of `run_program`.
class TmuxScreen {
 public:
  explicit TmuxScreen(const std::string& command, std::map<std::string, std::optional<std::string>> environment = {},
                      int width = 80)
      : socket_((dir_ / "tmux").string()), environment_(std::move(environment)) {
    environment_["NO_COLOR"] = "1";
    environment_["TMUX"] = std::nullopt;
    auto started = tmux({"new-session", "-d", "-x", std::to_string(width), "-y", "24", "-s", "board", command});
    EXPECT_EQ(started.exit_code, 0) << started.err;
    // The program waits for an answer before it can end, so this is in place by then.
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto screen = lines();
      for (const auto& line : screen) {
        if (line.find(text) != std::string::npos) return screen;
      }
      if (std::chrono::steady_clock::now() > deadline) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void type_line(const std::string& text) { tmux({"send-keys", "-t", "board", text, "Enter"}); }

 private:
  ProgramResult tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {tmux_path(), "-f", "/dev/null", "-S", socket_});
    return run_program(arguments, ProgramOptions{.environment = environment_, .working_directory = {}, .input = {}});
  }

  TemporaryFolder dir_;
  std::string socket_;
  std::map<std::string, std::optional<std::string>> environment_;
};

}  // namespace quarrytide
