/*
 * Tests spawn_detached, which must start a program as the leader of a new session with the given
 * arguments, and find_on_path, which must skip PATH entries that are relative, directories or not
 * executable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"
#include "sys/child_process.hpp"

namespace quarrytide::sys {
namespace {

TEST(DetachedChild, RunsInASessionOfItsOwnWithTheGivenArguments) {
  TemporaryFolder folder;
  const auto out = folder / "out";
  // Field 6 of /proc/PID/stat is the session: a session leader's is its own id.
  const std::string script = "read pid name state parent group session rest < /proc/$$/stat; "
                             "echo \"$1 $2 $([ \"$session\" = \"$$\" ] && echo leader)\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"";
  ASSERT_TRUE(spawn_detached("/bin/sh", {"-c", script, out.string(), "serve", "--open"}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 20 ms for up to 20 s, because a detached child cannot be waited for.
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_text_file(out), "serve --open leader\n");
  // A missing program is reported as no_such_file_or_directory.
  EXPECT_EQ(spawn_detached(folder / "missing", {}).error(), std::errc::no_such_file_or_directory);
}

TEST(FindOnPath, TakesTheFirstExecutableFileOfAnAbsoluteFolder) {
  TemporaryFolder folder;
  write_text_file(folder / "a" / "tool", "");
  write_text_file(folder / "b" / "tool", "");
  // Only b/tool is given owner execute permission, and c/tool is a directory.
  std::filesystem::permissions(folder / "b" / "tool", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(folder / "c" / "tool");
  ScopedEnvironment environment;
  environment.set("PATH", "relative:" + (folder / "a").string() + ":" + (folder / "c").string() + ":" +
                              (folder / "b").string());
  // The relative entry, the a/tool file and the c/tool directory are all passed over, leaving
  // b/tool.
  EXPECT_EQ(find_on_path("tool"), folder / "b" / "tool");
  EXPECT_EQ(find_on_path("missing"), std::nullopt);
  // A name containing a slash is not looked up on PATH.
  EXPECT_EQ(find_on_path("b/tool"), std::nullopt);
}

}  // namespace
}  // namespace quarrytide::sys
