// The server's main task on a real runtime, with the profiles of a temporary folder, a state
// store beside them and a stand-in web task that ends when the server shuts it down: a stop
// without runs ends it at once, a failing start-up returns its error, and the file watcher's
// signal reloads the profiles or keeps the current ones when they no longer load.
#include "server/serve_main.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "rustic/bin.hpp"
#include "server/reload_profiles.hpp"
#include "server/stop_sources.hpp"
#include "server/subscription.hpp"
#include "state/state_store.hpp"
#include "support/captured_streams.hpp"
#include "support/catalog_language.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_runners.hpp"
#include "support/process.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, ServeError>;

class ServeMainTest : public ::testing::Test {
 protected:
  ServeMainTest() {
    for (const char* name : {"QUARRYTIDE_AUTO_UPDATE", "QUARRYTIDE_SKIP_ON_BATTERY", "QUARRYTIDE_SKIP_ON_METERED",
                             "QUARRYTIDE_BACKUP_CRON", "NOTIFY_SOCKET", "WATCHDOG_USEC"}) {
      environment_.unset(name);
    }
    environment_.set("QUARRYTIDE_KEEP_AWAKE", "false");
    environment_.set("QUARRYTIDE_ADMIN_TOKEN", "0123456789abcdef0123456789abcdef");
    // A reload looks for rustic again and asks its version.
    environment_.set("QUARRYTIDE_RUSTIC_BIN", RUSTIC_STANDIN_EXE);
    platform_.home = root_ / "home";
    platform_.user_config = root_ / "config";
    write_profile("home");
    // A request left by an earlier test would stop the server at once.
    while (stop_notification().try_take()) {
    }
  }

  void write_profile(const std::string& name) {
    write_text_file(profiles_ / (name + ".toml"),
                    "[repository]\nrepository = \"" + (root_ / name).string() + "\"\n");
  }

  // Loads the profile "home" from the folder, as the command line's preparation does.
  std::expected<Configuration, ConfigurationError> prepare(std::shared_ptr<Services> services) {
    services->runner = std::make_shared<ProfileFileRunner>();
    services->platform = &platform_;
    auto store = open_state_database(root_ / "state");
    EXPECT_TRUE(store);
    if (store) services->use_store(std::move(*store));
    return load_configuration(services, RusticTool{.binary = {*tested_rustic_version(), "rustic"}},
                              ProfileSelection{.repositories = {"home"}});
  }

  // Starts the server on its own thread; its result arrives in `result_`.
  void start(PrepareEngine prepare_engine = {}) {
    if (!prepare_engine) prepare_engine = [this](std::shared_ptr<Services> services) { return prepare(services); };
    ServerRunOptions options{
        .serve = [this, prepare_engine](const ServerRuntime& runtime, std::function<void(Result)> done) {
          serve_main(runtime,
                     ServeMainInputs{.prepare = prepare_engine,
                                     .listen = "127.0.0.1:0",
                                     .start_web_task = [this](WebTaskStart start) { start_web_task(std::move(start)); },
                                     .opener = [](std::string_view) { return false; },
                                     .watch = watch_},
                     std::move(done));
        },
    };
    server_thread_ = std::jthread([this, options] { result_.set_value(run_server(options)); });
  }

  // Keeps the server's context and ends the web task once the server shuts it down.
  void start_web_task(WebTaskStart start) {
    std::lock_guard lock(mutex_);
    server_ = start.server;
    web_ended_ = start.server->shutdown.on_set(
        [&io = start.io, on_end = start.on_end] { boost::asio::post(io, on_end); });
    listener_ = std::move(start.listener);
  }

  std::shared_ptr<ServerContext> server() {
    std::lock_guard lock(mutex_);
    return server_;
  }

  Result stop() {
    stop_notification().notify();
    return wait_for_end();
  }

  Result wait_for_end() {
    auto ended = result_.get_future();
    // Well inside the 10 seconds a stop waits for running runs.
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(8)), std::future_status::ready);
    return ended.get();
  }

  // The log so far, kept across calls.
  const std::string& log() {
    log_ += streams_.take_out() + streams_.take_err();
    return log_;
  }
  bool logged(const std::string& text) { return log().find(text) != std::string::npos; }

  // A server's stop interrupts the whole process for good, so a test that stops one runs `body`
  // in a process of its own, which reports by its exit code: 0 when every check held.
  void in_own_process(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          body();
          if (server_thread_.joinable()) {
            stop_notification().notify();
            server_thread_.join();
          }
          std::error_code ignored;
          fs::remove_all(root_.path(), ignored);
          std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
  }

  ~ServeMainTest() override {
    if (server_thread_.joinable()) {
      stop_notification().notify();
      server_thread_.join();
    }
    while (stop_notification().try_take()) {
    }
  }

  InLanguage english_{"en"};
  ScopedEnvironment environment_;
  TemporaryFolder root_;
  const fs::path profiles_ = root_ / "config/rustic";
  FakePlatform platform_;
  CapturedStreams streams_;
  std::string log_;
  std::shared_ptr<WatchState> watch_ = std::make_shared<WatchState>();
  std::promise<Result> result_;
  std::mutex mutex_;
  std::shared_ptr<ServerContext> server_;
  Subscription web_ended_;
  sys::UniqueFd listener_;
  std::jthread server_thread_;
};

TEST_F(ServeMainTest, AStopWithoutRunsEndsTheServerAtOnce) {
  in_own_process([&] {
    start();
    ASSERT_TRUE(eventually([&] { return server() != nullptr; }));
    const auto asked = std::chrono::steady_clock::now();
    const Result ended = stop();
    EXPECT_TRUE(ended) << (ended ? "" : to_long_text(ended.error()));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, run_drain_limit);
    EXPECT_TRUE(server()->shutdown.is_set());
  });
}

TEST_F(ServeMainTest, AFailingPreparationEndsTheStartWithItsError) {
  start([](std::shared_ptr<Services>) -> std::expected<Configuration, ConfigurationError> {
    return std::unexpected(ConfigurationError{ProfileError{ProfileError::NotFound{"home", "/p"}}});
  });
  const Result ended = wait_for_end();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(std::holds_alternative<ConfigurationError>(ended.error().reason));
  EXPECT_NE(to_long_text(ended.error()).find("profile home not found in /p"), std::string::npos)
      << to_long_text(ended.error());
  // Nothing after the preparation ran: no web task, no start line.
  EXPECT_EQ(server(), nullptr);
  EXPECT_FALSE(logged("Web UI on"));
}

TEST_F(ServeMainTest, TheWatchersSignalReloadsTheProfilesOrKeepsThemWhenTheyDoNotLoad) {
  in_own_process([&] {
    start();
    ASSERT_TRUE(eventually([&] { return server() != nullptr && logged("Web UI on"); })) << log();
    const std::shared_ptr<const Configuration> first = configuration_snapshot(*server());
    EXPECT_EQ(first->profile_names, std::vector<std::string>{"home"});

    write_profile("spare");
    add_changed_file(*watch_, profiles_ / "spare.toml");
    ASSERT_TRUE(eventually([&] { return logged("Profiles reloaded: " + (profiles_ / "spare.toml").string()); }))
        << log();
    const std::shared_ptr<const Configuration> reloaded = configuration_snapshot(*server());
    EXPECT_EQ(reloaded->profile_names, (std::vector<std::string>{"home", "spare"}));
    EXPECT_EQ(reloaded->services, first->services);

    // The selected profile is gone: the reload fails and the server keeps what it had.
    fs::remove(profiles_ / "home.toml");
    add_changed_file(*watch_, profiles_ / "home.toml");
    ASSERT_TRUE(eventually([&] { return logged("Cannot reload profiles: profile home not found in " + profiles_.string()); }))
        << log();
    EXPECT_EQ(configuration_snapshot(*server()), reloaded);

    EXPECT_TRUE(stop());
  });
}

}  // namespace
}  // namespace quarrytide
