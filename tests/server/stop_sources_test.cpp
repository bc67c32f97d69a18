#include "server/stop_sources.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class StopSources : public ::testing::Test {
 protected:
  void SetUp() override { (void)stop_notification().try_take(); }
  void TearDown() override { (void)stop_notification().try_take(); }
};

TEST_F(StopSources, NotificationsBeforeAWaitAreOnePermit) {
  stop_notification().notify();
  stop_notification().notify();
  EXPECT_TRUE(wait_for_stop_reason(milliseconds(0)));
  EXPECT_FALSE(wait_for_stop_reason(milliseconds(0)));
}

TEST_F(StopSources, ADatagramToTheStopSocketStopsAndTheWatcherEndsWithItsObject) {
  TemporaryFolder folder;
  const auto path = folder / "quarrytide-stop";
  auto socket = sys::StopSocket::open(path);
  ASSERT_TRUE(socket && *socket);
  auto watcher = StopSocketWatcher::start(std::move(**socket));
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(sys::send_stop_request(path));
  EXPECT_TRUE(wait_for_stop_reason(seconds(10)));
  watcher->reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(StopSources, EveryConsoleSignalIsAStopRequest) {
  // One handler a process: a repeated run of this test keeps the first.
  static const auto installed = stop_on_console_signals();
  ASSERT_TRUE(installed);
  // The first signal starts the stop, the next one ends the drain: each must come through.
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(number);
    ASSERT_EQ(::raise(number), 0);
    EXPECT_TRUE(wait_for_stop_reason(seconds(10)));
  }
}

}  // namespace
}  // namespace quarrytide
