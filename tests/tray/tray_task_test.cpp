/*
 * Tests the tray task, which runs health passes on the server's runtime and sends TrayUpdate
 * values to the tray. It also tests tray_health_text, which turns per-collection levels into menu
 * lines. The fixture fills every outside step of TrayTaskInputs. send records updates or reports
 * the tray gone, switch_states and health_pass count their calls, delay resumes at once and
 * on_wait counts the task's waits. With these, run_until_waits drives the event loop step by step.
 */
#include "tray/tray_task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <mutex>

#include "server/blocking_pool.hpp"
#include "server/server_context.hpp"
#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

TEST(TrayHealthText, CollectionsAreLinkedAndProfilesThatFailedToLoadAreNot) {
  const InLanguage english("en");
  // The second argument maps names to levels, the third lists the collections that loaded: only
  // those get a link.
  const auto lines = tray_health_text("http://127.0.0.1:8080", {{"home", 0}, {"work", 2}, {"old", 2}},
                                      {"home", "work"}, std::nullopt);
  EXPECT_EQ(lines, (std::vector<TrayLine>{{"home: healthy", "http://127.0.0.1:8080/collections/home", 0},
                                          {"work: failing", "http://127.0.0.1:8080/collections/work", 2},
                                          {"old: failing", std::nullopt, 2}}));
  // The base gets /collections/ appended and the name is percent-encoded in the link.
  EXPECT_EQ(tray_health_text("b", {{"a b", 1}}, {"a b"}, std::nullopt)[0].link, "b/collections/a%20b");
}

// With no collections the Unconfigured reason sets the single line's level, 1 for New and 2 for
// Gone, and both lines lead to the setup page.
TEST(TrayHealthText, WithoutCollectionsOneLineLeadsToTheSetupPage) {
  const InLanguage english("en");
  const auto fresh = tray_health_text("http://h", {}, {}, Unconfigured::New);
  const auto gone = tray_health_text("http://h", {}, {}, Unconfigured::Gone);
  ASSERT_EQ(fresh.size(), 1U);
  ASSERT_EQ(gone.size(), 1U);
  EXPECT_EQ(fresh[0], (TrayLine{write_unconfigured_text(Unconfigured::New), "http://h/setup", 1}));
  EXPECT_EQ(gone[0], (TrayLine{write_unconfigured_text(Unconfigured::Gone), "http://h/setup", 2}));
}

// The task on a runtime of the test's own: its passes run the fake health pass, its delays are
// the test's, and the test runs the event loop until the task has begun its n-th wait.
class TrayTask : public ::testing::Test {
 protected:
  // Puts an empty configuration in place; health_pass receives it.
  TrayTask() { replace_configuration(*server_, std::make_shared<Configuration>()); }
  // Setting shutdown and running the loop lets the task end before io_ and the pool are destroyed.
  ~TrayTask() override {
    server_->shutdown.set();
    io_.run_for(std::chrono::seconds(10));
  }

  void start() {
    tray_task(TrayTaskInputs{
        .start = TrayTaskStart{.runtime = ServerRuntime{io_, pool_}, .server = server_, .base_url = "http://h:1/"},
        .send = [this](TrayUpdate update) {
          if (tray_gone_) return false;
          sent_.push_back(std::move(update));
          return true;
        },
        .switch_states = [this] {
          ++switch_reads_;
          return std::vector<TraySwitch>{{SwitchKind::AtLogin, SwitchState::Off}};
        },
        .health_pass = [this](const Configuration&, std::string_view link_base) {
          EXPECT_EQ(link_base, "http://h:1");
          ++passes_;
          if (during_pass_) during_pass_();
          // The lock guards lines_ against set_lines, as the pass may run on the blocking pool's
          // thread.
          const std::lock_guard lock(mutex_);
          return lines_;
        },
        .refresh = &refresh_,
        .delay = [this](std::function<void()> resume) {
          ++delays_;
          // std::exchange clears the hook before calling it, so it runs in one delay only.
          if (during_delay_) std::exchange(during_delay_, nullptr)();
          resume();
        },
        .on_wait = [this] { ++waits_; }});
  }
  void run_until_waits(int count) {
    // Runs one handler at a time until the task has begun the wanted wait, failing if nothing runs
    // for ten seconds; the final poll runs whatever else is ready.
    while (waits_ < count) {
      ASSERT_NE(io_.run_one_for(std::chrono::seconds(10)), 0U) << "the task stalled";
    }
    io_.poll();
  }
  void set_lines(std::vector<TrayLine> lines) {
    const std::lock_guard lock(mutex_);
    lines_ = std::move(lines);
  }
  void mark_changes(int count) {
    for (int i = 0; i < count; ++i) server_->changes.mark_all_changed();
  }

  boost::asio::io_context io_;
  BlockingPool pool_{1};
  std::shared_ptr<ServerContext> server_ = std::make_shared<ServerContext>();
  sys::Notification refresh_ = *sys::Notification::create();
  std::mutex mutex_;
  std::vector<TrayLine> lines_{{"home: healthy", "http://h:1/collections/home", 0}};
  std::vector<TrayUpdate> sent_;
  std::atomic<int> passes_{0};
  std::atomic<int> switch_reads_{0};
  int waits_ = 0;
  int delays_ = 0;
  bool tray_gone_ = false;
  std::function<void()> during_pass_;
  std::function<void()> during_delay_;
};

TEST_F(TrayTask, SendsTheFirstPassAndLaterOnlyChangedLines) {
  start();
  run_until_waits(1);
  ASSERT_EQ(sent_.size(), 1U);
  EXPECT_EQ(sent_[0].lines, lines_);
  EXPECT_EQ(sent_[0].switches, (std::vector<TraySwitch>{{SwitchKind::AtLogin, SwitchState::Off}}));

  mark_changes(1);
  run_until_waits(2);
  EXPECT_EQ(passes_, 2);
  EXPECT_EQ(sent_.size(), 1U);  // equal lines: nothing sent

  set_lines({{"home: failing", "http://h:1/collections/home", 2}});
  mark_changes(1);
  run_until_waits(3);
  ASSERT_EQ(sent_.size(), 2U);
  EXPECT_EQ(sent_[1].lines[0].level, 2);
  EXPECT_EQ(switch_reads_, 1);  // the switches are read at the start and after a refresh only
}

TEST_F(TrayTask, ARefreshSendsTheSameLinesAgainWithTheSwitchesReadAgain) {
  start();
  run_until_waits(1);
  // Two notifications before the task wakes bring one refresh: one more update, one more switch
  // read and one delay.
  refresh_.notify();
  refresh_.notify();
  run_until_waits(2);
  EXPECT_EQ(sent_.size(), 2U);
  EXPECT_EQ(switch_reads_, 2);
  EXPECT_EQ(delays_, 1);
  // A refresh sends again even though the lines have not changed.
  EXPECT_EQ(sent_[1].lines, sent_[0].lines);
}

TEST_F(TrayTask, ChangesDuringAPassOrItsDelayCauseExactlyOneMorePass) {
  during_pass_ = [this] {
    // Ten marks during the first pass lead to just one more pass.
    if (passes_ == 1) mark_changes(10);
  };
  start();
  run_until_waits(2);
  EXPECT_EQ(passes_, 2);
  EXPECT_EQ(delays_, 1);

  // The marks made during the delay before the third pass bring exactly one fourth pass, after a
  // delay of its own.
  during_delay_ = [this] { mark_changes(10); };
  mark_changes(1);
  run_until_waits(4);
  EXPECT_EQ(passes_, 4);
  EXPECT_EQ(delays_, 3);
  io_.poll();
  // Nothing is left pending: polling again starts no fifth pass.
  EXPECT_EQ(passes_, 4);
}

TEST_F(TrayTask, PassesGoOnWhenTheTrayThreadHasEnded) {
  // send now returns false, as it does once the tray thread has ended; the task keeps running
  // passes.
  tray_gone_ = true;
  start();
  run_until_waits(1);
  set_lines({});
  mark_changes(1);
  run_until_waits(2);
  EXPECT_EQ(passes_, 2);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(TrayTask, EndsWhenTheServerShutsDown) {
  start();
  run_until_waits(1);
  server_->shutdown.set();
  io_.run_for(std::chrono::seconds(10));
  // The loop running out of work shows the task ended, and without a further pass.
  EXPECT_TRUE(io_.stopped());
  EXPECT_EQ(passes_, 1);
}

}  // namespace
}  // namespace quarrytide
