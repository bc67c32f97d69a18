// Ctrl-C on the command line, in a program of its own: the first signal raises the process
// signal and the program goes on; the second kills the process groups of its children and ends
// it with 130 at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "support/process.hpp"

namespace quarrytide {
namespace {

// The driver with its standard output on a pipe that the test reads line by line.
struct Driver {
  pid_t pid = -1;
  FILE* output = nullptr;

  Driver() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(ends[1], 1);
      ::execl(QUARRYTIDE_CTRL_C_DRIVER, QUARRYTIDE_CTRL_C_DRIVER, nullptr);
      ::_exit(127);
    }
    ::close(ends[1]);
    output = ::fdopen(ends[0], "r");
  }
  ~Driver() {
    if (pid > 0 && ::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    if (output) ::fclose(output);
  }
  std::string line() {
    char buffer[256];
    if (!std::fgets(buffer, sizeof buffer, output)) return "";
    return buffer;
  }
  int wait_exit() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST(CtrlC, FirstSignalInterruptsSecondEndsWithTheChildren) {
  struct Case {
    int first;
    int second;
  };
  for (const Case c : {Case{SIGINT, SIGINT}, Case{SIGTERM, SIGHUP}, Case{SIGHUP, SIGQUIT}}) {
    Driver driver;
    EXPECT_EQ(driver.line(), "second installation: Device or resource busy\n");
    const std::string child = driver.line();
    ASSERT_EQ(child.rfind("child ", 0), 0u) << child;
    const int group = std::stoi(child.substr(6));
    // The shell and its sleeps, once the background one has started.
    ASSERT_TRUE(eventually([&] { return processes_in_group(group).size() >= 3; }));
    const auto started = processes_in_group(group).size();

    ::kill(driver.pid, c.first);
    EXPECT_EQ(driver.line(), "interrupted\n") << c.first;
    EXPECT_EQ(::kill(driver.pid, 0), 0) << "the first signal leaves the program running";
    EXPECT_EQ(processes_in_group(group).size(), started);

    ::kill(driver.pid, c.second);
    EXPECT_EQ(driver.wait_exit(), 130) << c.second;
    EXPECT_TRUE(eventually([&] { return processes_in_group(group).empty(); })) << "the child's whole group is gone";
  }
}

}  // namespace
}  // namespace quarrytide
