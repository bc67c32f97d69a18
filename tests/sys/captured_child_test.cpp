#include <pthread.h>

#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "sys/child_process.hpp"

namespace quarrytide::sys {
namespace {

using namespace std::chrono_literals;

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
  auto child = run_child_captured(spec, 200ms);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), std::make_error_code(std::errc::timed_out));
}

TEST(CapturedChild, AMissingProgramIsTheStartsError) {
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

std::string status_line(const std::string& status, const std::string& name) {
  auto at = status.find(name + ":\t");
  if (at == std::string::npos) return "";
  auto end = status.find('\n', at);
  return status.substr(at + name.size() + 2, end - at - name.size() - 2);
}

TEST(CapturedChild, StartsWithNothingBlockedOrIgnored) {
  SignalStateForTest ours;
  ChildSpec spec{.program = "/bin/cat", .arguments = {"/proc/self/status"}, .environment = current_environment()};
  auto child = run_child_captured(spec, std::chrono::seconds(10));
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(status_line(child->out, "SigBlk"), "0000000000000000");
  EXPECT_EQ(status_line(child->out, "SigIgn"), "0000000000000000");
}

}  // namespace
}  // namespace quarrytide::sys
