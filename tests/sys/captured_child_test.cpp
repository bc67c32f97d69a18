/*
 * Tests sys child processes. run_child_captured is expected to gather stdout, stderr and the exit
 * under a time limit, and to report a timeout or a failed start as an error. ChildProcess::start
 * hands out non-blocking pipes and an exit descriptor that a poll loop can wait on. The last test
 * checks that a child starts with no blocked or ignored signals, whatever the parent has set.
 */
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "sys/child_process.hpp"

namespace quarrytide::sys {
namespace {

using namespace std::chrono_literals;

// Each stream gets one line, and exit status 3 has to come back separately from the output.
TEST(CapturedChild, CollectsBothStreamsAndTheExit) {
  ChildSpec spec{.program = "/bin/sh", .arguments = {"-c", "echo out; echo err >&2; exit 3"},
                 .environment = current_environment()};
  auto child = run_child_captured(spec, 10s);
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(child->out, "out\n");
  EXPECT_EQ(child->err, "err\n");
  EXPECT_EQ(child->exit.exit_code, 3);
}

TEST(CapturedChild, AChildPastTheLimitIsKilled) {
  // The grandchild keeps the pipes open too: the whole group must go.
  ChildSpec spec{.program = "/bin/sh", .arguments = {"-c", "sleep 60 & sleep 60"},
                 .environment = current_environment()};
  // Expected to fail with timed_out within the 200 ms limit, even though the background sleep
  // still holds the pipes.
  auto child = run_child_captured(spec, 200ms);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), std::make_error_code(std::errc::timed_out));
}

TEST(ChildOnAReactor, HandsOverNonBlockingPipesAndTellsItsEndWithoutWaiting) {
  ChildSpec spec{.program = "/bin/sh", .arguments = {"-c", "read line; printf x; exit 5"},
                 .environment = current_environment()};
  auto started = ChildProcess::start(spec);
  ASSERT_TRUE(started);
  ChildProcess& child = **started;
  UniqueFd out = child.take_stdout();
  ASSERT_TRUE(out.valid());
  // A second take yields an invalid descriptor.
  EXPECT_FALSE(child.take_stdout().valid()) << "handed over once";
  EXPECT_TRUE(child.take_stderr().valid());
  // Standard input is the null device: the child ends at once, and its output is there to read
  // without blocking.
  pollfd ended{child.exit_descriptor(), POLLIN, 0};
  // The exit descriptor becomes readable within 10 s once the child ends.
  ASSERT_EQ(::poll(&ended, 1, 10'000), 1);
  const auto seen = child.check_exit();
  // The result has to be both present and true: the child was seen to end.
  ASSERT_TRUE(seen && *seen);
  EXPECT_EQ(child.exit()->exit_code, 5);
  // The exit descriptor reads -1 once the end has been collected.
  EXPECT_EQ(child.exit_descriptor(), -1);
  char buffer[8];
  // printf wrote one byte, and after it the read gives 0, end of file, because the child has
  // ended.
  EXPECT_EQ(::read(out.get(), buffer, sizeof buffer), 1);
  EXPECT_EQ(::read(out.get(), buffer, sizeof buffer), 0);
}

TEST(ChildOnAReactor, ARunningChildIsNotSeenToEnd) {
  auto started = ChildProcess::start({.program = "/bin/sleep", .arguments = {"60"}, .environment = current_environment()});
  ASSERT_TRUE(started);
  UniqueFd out = (*started)->take_stdout();
  char buffer[8];
  // sleep writes nothing, so the non-blocking pipe gives -1 with EAGAIN instead of blocking.
  EXPECT_EQ(::read(out.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ((*started)->check_exit(), false);
  (*started)->stop();
}

TEST(CapturedChild, AMissingProgramIsTheStartsError) {
  // The exec failure is expected to come back as the ENOENT error of the run.
  ChildSpec spec{.program = "/nonexistent/rustic", .environment = current_environment()};
  auto child = run_child_captured(spec, 10s);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace quarrytide::sys

namespace quarrytide::sys {
namespace {

// Sets a disposition and a blocked signal for one test and puts both back.
class SignalStateForTest {
 public:
  // Ignores SIGTERM and blocks SIGUSR2 in the calling thread, saving both so the destructor can
  // put them back.
  SignalStateForTest() {
    previous_term_ = std::signal(SIGTERM, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &previous_mask_);
  }
  ~SignalStateForTest() {
    std::signal(SIGTERM, previous_term_);
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }

 private:
  void (*previous_term_)(int) = nullptr;
  sigset_t previous_mask_{};
};

// Returns the text after "Name:\t" up to the end of that line, so "SigBlk:\t0000000000000000\n"
// gives the 16 zeros. It returns "" when the name is absent.
std::string status_line(const std::string& status, const std::string& name) {
  auto at = status.find(name + ":\t");
  if (at == std::string::npos) return "";
  auto end = status.find('\n', at);
  return status.substr(at + name.size() + 2, end - at - name.size() - 2);
}

TEST(CapturedChild, StartsWithNothingBlockedOrIgnored) {
  SignalStateForTest ours;
  // /proc/self here is cat's own status, so it shows the masks the child started with.
  ChildSpec spec{.program = "/bin/cat", .arguments = {"/proc/self/status"}, .environment = current_environment()};
  auto child = run_child_captured(spec, std::chrono::seconds(10));
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(status_line(child->out, "SigBlk"), "0000000000000000");
  EXPECT_EQ(status_line(child->out, "SigIgn"), "0000000000000000");
}

}  // namespace
}  // namespace quarrytide::sys
