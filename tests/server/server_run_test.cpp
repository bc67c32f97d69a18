// The server run: the updates before serving, the restart into an updated file, and the
// runtime the server is served on (its blocking pool named, its end bounded).
#include "server/server_run.hpp"

#include <pthread.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "server/blocking_pool.hpp"
#include "support/captured_streams.hpp"
#include "support/catalog_language.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

class ServerRunTest : public ::testing::Test {
 protected:
  // `self_update` always returns `outcome`, the rustic download always succeeds, and `spawn`
  // records the restart instead of starting a process.
  ServerRunOptions options(std::expected<UpdateEvent, std::string> outcome) {
    return ServerRunOptions{
        .update = UpdateBeforeServing{
            .self_update = [outcome] { return outcome; },
            .download_rustic = []() -> std::expected<void, std::string> { return {}; },
            .arguments = {"serve", "--open"},
            .is_service = false,
            .executable_path = []() -> std::optional<fs::path> { return "/opt/quarrytide/quarrytide"; },
            .spawn = [this](const fs::path& program, const std::vector<std::string>& arguments)
                -> std::expected<void, std::error_code> {
              spawned_.emplace_back(program, arguments);
              return {};
            },
        },
        .serve = [this](const ServerRuntime& runtime, std::function<void(std::expected<void, ServeError>)> done) {
          // The serve count stays 0 when an update restarts or refuses instead of serving.
          ++served_;
          // The pool's thread names, then the end, from the runtime's thread.
          boost::asio::post(runtime.pool.pool(), [&io = runtime.io, done = std::move(done), this] {
            // Sixteen bytes fit the Linux thread name limit of 15 characters and the terminator.
            char name[16] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            pool_thread_name_ = name;
            boost::asio::post(io, [done] { done({}); });
          });
        },
    };
  }

  InLanguage english_{"en"};
  CapturedStreams streams_;
  ScopedEnvironment environment_;
  std::vector<std::pair<fs::path, std::vector<std::string>>> spawned_;
  int served_ = 0;
  std::string pool_thread_name_;
};

const update_event::Updated updated{"1.0.0", "1.1.0"};

TEST_F(ServerRunTest, WithoutAutomaticUpdatesItServesOnARuntimeWithANamedPool) {
  // An empty value stands for an unset variable. Both that and "false" must serve, even though
  // `self_update` would report an update.
  for (const char* value : {"", "false"}) {
    if (*value) environment_.set("QUARRYTIDE_AUTO_UPDATE", value); else environment_.unset("QUARRYTIDE_AUTO_UPDATE");
    EXPECT_TRUE(run_server(options(UpdateEvent(updated))));
  }
  EXPECT_EQ(served_, 2);
  EXPECT_EQ(pool_thread_name_, "quarrytide");
  EXPECT_TRUE(spawned_.empty());
}

// With updates on and an updated file, the program restarts with the same path and arguments,
// reports success and never serves.
TEST_F(ServerRunTest, AnUpdatedProgramRestartsWithTheSameArgumentsAndDoesNotServe) {
  environment_.set("QUARRYTIDE_AUTO_UPDATE", "true");
  EXPECT_TRUE(run_server(options(UpdateEvent(updated))));
  EXPECT_EQ(served_, 0);
  ASSERT_EQ(spawned_.size(), 1u);
  EXPECT_EQ(spawned_[0].first, fs::path("/opt/quarrytide/quarrytide"));
  EXPECT_EQ(spawned_[0].second, (std::vector<std::string>{"serve", "--open"}));
}

// A service does not spawn itself; it ends with a `Restarting` error whose text is the restarting
// message.
TEST_F(ServerRunTest, AnUpdatedServiceEndsWithRestarting) {
  environment_.set("QUARRYTIDE_AUTO_UPDATE", "true");
  auto run = options(UpdateEvent(updated));
  run.update.is_service = true;
  auto result = run_server(run);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<Restarting>(result.error().reason));
  EXPECT_EQ(to_long_text(result.error()), write_restarting(Restarting{}));
  EXPECT_EQ(served_, 0);
  EXPECT_TRUE(spawned_.empty());
}

TEST_F(ServerRunTest, AFailedUpdateStillServesAndAnUnreadableSettingDoesNot) {
  environment_.set("QUARRYTIDE_AUTO_UPDATE", "true");
  // A failed update still serves, so the count goes to 1.
  EXPECT_TRUE(run_server(options(std::unexpected(std::string("offline")))));
  EXPECT_EQ(served_, 1);
  // "yes" is not an accepted value, so the setting error stops the run before the update or the
  // serve, and the count stays 1.
  environment_.set("QUARRYTIDE_AUTO_UPDATE", "yes");
  auto refused = run_server(options(UpdateEvent(updated)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<SettingsError>(refused.error().reason));
  EXPECT_EQ(served_, 1);
}

// A pool of two threads where one job is blocked on a latch.
TEST(BlockingPool, StopsWithinItsLimitOrSaysThatWorkStillRuns) {
  BlockingPool pool(2);
  std::latch release(1);
  std::promise<void> started;
  boost::asio::post(pool.pool(), [&] {
    started.set_value();
    release.wait();
  });
  // This waits until the job is running, so the first stop has work that still runs.
  started.get_future().wait();
  // The job is still blocked, so the stop does not finish within 50 ms.
  EXPECT_FALSE(pool.stop_within(std::chrono::milliseconds(50)));
  release.count_down();
  EXPECT_TRUE(pool.stop_within(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace quarrytide
