#include <chrono>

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
