/*
 * Checks update_before_serving, which runs a self-update before the server starts. It then goes on
 * serving, starts the updated executable with the same arguments, or for a service reports
 * Restarting. Every effect is an injected callback that appends its name to calls_, so the tests
 * compare the exact order of steps, and spawn also records its program and arguments in spawned_.
 * rustic_ and spawn_result_ start as successes and are set to failures where needed. streams_
 * captures the printed lines, and english_ fixes the language of their texts.
 */
#include "server/update_before_serving.hpp"

#include <gtest/gtest.h>

#include "support/captured_streams.hpp"
#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

class UpdateBeforeServingTest : public ::testing::Test {
 protected:
  // outcome is copied into the self_update lambda, while rustic_ and spawn_result_ are read only
  // when each callback runs, so a test can still change them after building the options.
  UpdateBeforeServing update(std::expected<UpdateEvent, std::string> outcome) {
    return UpdateBeforeServing{
        .self_update = [this, outcome] { calls_.push_back("self_update"); return outcome; },
        .download_rustic = [this]() -> std::expected<void, std::string> {
          calls_.push_back("download_rustic");
          return rustic_;
        },
        .arguments = {"serve", "--open"},
        .is_service = false,
        .executable_path = [this]() -> std::optional<fs::path> {
          calls_.push_back("executable_path");
          return "/opt/quarrytide/quarrytide";
        },
        .release_stop_socket = [this] { calls_.push_back("release_stop_socket"); },
        .spawn = [this](const fs::path& program, const std::vector<std::string>& arguments)
            -> std::expected<void, std::error_code> {
          calls_.push_back("spawn");
          spawned_.emplace_back(program, arguments);
          return spawn_result_;
        },
    };
  }

  InLanguage english_{"en"};
  CapturedStreams streams_;
  std::vector<std::string> calls_;
  std::vector<std::pair<fs::path, std::vector<std::string>>> spawned_;
  std::expected<void, std::string> rustic_;
  std::expected<void, std::error_code> spawn_result_;
};

// One update event from 1.0.0 to 1.1.0, shared by the tests that need a replaced file.
const update_event::Updated updated{"1.0.0", "1.1.0"};

TEST_F(UpdateBeforeServingTest, AnUpdatedProgramStartsItsNewFileWithTheSameArgumentsInsteadOfServing) {
  auto after = update_before_serving(update(UpdateEvent(updated)));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, AfterUpdate::Restarted);
  ASSERT_EQ(spawned_.size(), 1u);
  EXPECT_EQ(spawned_[0].first, fs::path("/opt/quarrytide/quarrytide"));
  EXPECT_EQ(spawned_[0].second, (std::vector<std::string>{"serve", "--open"}));
  // The path was read before the update replaced the file, the stop socket is free for the new
  // process before it starts, and rustic waits for the new process.
  EXPECT_EQ(calls_, (std::vector<std::string>{"executable_path", "self_update", "release_stop_socket", "spawn"}));
  EXPECT_NE(streams_.take_out().find("updated from 1.0.0 to 1.1.0"), std::string::npos);
}

TEST_F(UpdateBeforeServingTest, AnUpdatedServiceEndsWithRestartingAndStartsNothing) {
  auto options = update(UpdateEvent(updated));
  options.is_service = true;
  auto after = update_before_serving(options);
  ASSERT_FALSE(after);
  // A service gets Restarting on the error side rather than Restarted, so it neither serves nor
  // spawns a new process itself.
  ASSERT_TRUE(std::holds_alternative<Restarting>(after.error()));
  EXPECT_EQ(write_restarting(Restarting{}), "restarting into the updated quarrytide");
  EXPECT_TRUE(spawned_.empty());
  EXPECT_EQ(calls_, (std::vector<std::string>{"executable_path", "self_update"})) << "a service keeps its stop socket";
}

TEST_F(UpdateBeforeServingTest, ANewFileThatCannotStartFailsNamingIt) {
  // errc::permission_denied prints as "Permission denied", which ends the fault text after the
  // updated file's path.
  spawn_result_ = std::unexpected(std::make_error_code(std::errc::permission_denied));
  auto after = update_before_serving(update(UpdateEvent(updated)));
  ASSERT_FALSE(after);
  const auto* fault = std::get_if<Fault>(&after.error());
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault_chain_text(*fault), "cannot start the updated /opt/quarrytide/quarrytide: Permission denied");
}

TEST_F(UpdateBeforeServingTest, WithoutAReplacementOrWhenUpdatesFailServingGoesOn) {
  // A Current event means nothing was replaced, so serving goes on and rustic is downloaded, with
  // no stop socket released and nothing spawned.
  auto current = update_before_serving(update(UpdateEvent(update_event::Current{"1.0.0"})));
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, AfterUpdate::Serve);
  EXPECT_EQ(calls_, (std::vector<std::string>{"executable_path", "self_update", "download_rustic"}));

  rustic_ = std::unexpected(std::string("offline: no route"));
  // A failed update and a failed rustic download are both only logged, and the start still serves.
  // Both streams are searched together, and the fragment matches "not updated" whatever the case
  // of its first letter.
  auto failing = update_before_serving(update(std::unexpected(std::string("cannot read x: timed out"))));
  ASSERT_TRUE(failing);
  EXPECT_EQ(*failing, AfterUpdate::Serve);
  EXPECT_TRUE(spawned_.empty());
  const std::string logged = streams_.take_out() + streams_.take_err();
  EXPECT_NE(logged.find("ot updated: cannot read x: timed out"), std::string::npos) << logged;
  EXPECT_NE(logged.find("ot updated: offline: no route"), std::string::npos) << logged;
}

TEST_F(UpdateBeforeServingTest, NoExecutablePathStopsBeforeUpdating) {
  auto options = update(UpdateEvent(updated));
  // The replacement callback records nothing, so an empty calls_ shows that self_update never ran
  // once the path was missing.
  options.executable_path = [] { return std::optional<fs::path>(); };
  auto after = update_before_serving(options);
  ASSERT_FALSE(after);
  EXPECT_EQ(debug_text(std::get<Fault>(after.error())), "NoExecutable");
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace quarrytide
