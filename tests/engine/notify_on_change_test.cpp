/*
 * Tests notify_on_change, which compares a collection's evaluated health with the last notified
 * level in the "notified" table and sends a message when they differ. The fixture injects
 * NotifyServices: an evaluator returning `level_` with a message built from the stored claim, and
 * a sender that records each message and answers `outcome_`. A failed send keeps the old level,
 * counts the failure and returns the time to retry. A delivered send stores the new level and when
 * it took effect.
 */
#include "engine/notify_on_change.hpp"

#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "state/dry_run.hpp"
#include "state/notified_fixture.hpp"

namespace quarrytide {
namespace {

using std::chrono::seconds;

class Notifications : public NotifiedFixture {
 protected:
  void SetUp() override {
    NotifiedFixture::SetUp();
    env_["QUARRYTIDE_NOTIFY_URLS"] = "ntfy://example.org/topic";
  }

  // A health of `level_`; each send is counted and answers `outcome_`.
  NotifyServices services() {
    return NotifyServices{
        [this](const Ledger&, Timestamp) {
          // The message is built from the previous claim, so "was success" shows the first
          // comparison is against a success level.
          return EvaluatedHealth{level_, [](const Notified& claim) {
                                   return std::string("was ") + std::string(write_level_field(claim.level));
                                 }};
        },
        [this](const std::string& urls, HealthLevel, const std::string& message, const DeliveryWarning&) {
          EXPECT_EQ(urls, "ntfy://example.org/topic");
          messages_.push_back(message);
          return outcome_;
        }};
  }

  std::optional<Timestamp> notify() {
    const ProfileEnv* profiles[] = {&env_};
    return notify_on_change(store_, "home", profiles, services());
  }
  std::string rows() { return sqlite("SELECT count(*) FROM notified;"); }

  ProfileEnv env_;
  HealthLevel level_ = HealthLevel::Failure;
  NotifyOutcome outcome_;
  std::vector<std::string> messages_;
};

TEST_F(Notifications, FailedSendIsRetriedAfterItsBackOffAndDeliveryRecordsTheLevel) {
  outcome_ = std::unexpected(std::string("notification failed at ntfy://example.org/..."));
  // The first failure schedules a retry 300 seconds later.
  EXPECT_EQ(notify(), t0 + seconds(300));
  EXPECT_EQ(messages_, std::vector<std::string>{"was success"});
  // The delivered level stays Success; the failure count, time and error are stored beside it.
  EXPECT_EQ(stored(), (Notified{HealthLevel::Success, std::nullopt, 1, t0, outcome_.error()}));

  clock_->set(t0 + seconds(299));
  // Before the retry time nothing is sent, and the same retry time is returned.
  EXPECT_EQ(notify(), t0 + seconds(300));
  EXPECT_EQ(messages_.size(), 1u);

  clock_->set(t0 + seconds(300));
  // The second failure waits 600 seconds, so the next retry is at t0 + 900.
  EXPECT_EQ(notify(), t0 + seconds(900));
  EXPECT_EQ(messages_.size(), 2u);
  EXPECT_EQ(stored().failures, 2u);

  outcome_ = {};
  clock_->set(t0 + seconds(900));
  EXPECT_EQ(notify(), std::nullopt);
  // Delivery records Failure from the send time and clears the failure fields.
  EXPECT_EQ(stored(), (Notified{HealthLevel::Failure, t0 + seconds(900), 0, std::nullopt, std::nullopt}));

  // Back at the delivered level with nothing pending: nothing to send or store.
  clock_->set(t0 + seconds(1000));
  EXPECT_EQ(notify(), std::nullopt);
  EXPECT_EQ(messages_.size(), 3u);
}

TEST_F(Notifications, ReturnToTheDeliveredLevelClearsAPendingRetryWithoutAMessage) {
  // Stores a delivered Warning level, whose `since` the later checks compare against.
  ASSERT_TRUE(record_notified(store_, "home", "home", HealthLevel::Warning, NotifyOutcome{}));
  const Timestamp since = stored().since.value();
  outcome_ = std::unexpected(std::string("down"));
  clock_->set(t0 + seconds(10));
  notify();
  ASSERT_EQ(stored().failures, 1u);
  level_ = HealthLevel::Warning;
  // Health is back at the delivered Warning, so the pending retry is dropped without a message.
  EXPECT_EQ(notify(), std::nullopt);
  EXPECT_EQ(stored(), (Notified{HealthLevel::Warning, since, 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(messages_.size(), 1u);

  // Delivering the same level again keeps its `since`.
  clock_->set(t0 + seconds(20));
  EXPECT_EQ(record_notified(store_, "home", "home", HealthLevel::Warning, NotifyOutcome{}), std::nullopt);
  EXPECT_EQ(stored().since, since);
}

TEST_F(Notifications, NothingHappensWithoutUrlsInADryRunOrForAHealthyNewCollection) {
  // URLs made only of spaces count as none.
  env_["QUARRYTIDE_NOTIFY_URLS"] = "  ";
  EXPECT_EQ(notify(), std::nullopt);
  env_["QUARRYTIDE_NOTIFY_URLS"] = "ntfy://example.org/topic";
  store_.dry_run = true;
  EXPECT_EQ(notify(), std::nullopt);
  store_.dry_run = false;
  // The dry run wrote no change rows.
  EXPECT_EQ(sqlite("SELECT count(*) FROM changes;"), "0\n");
  // A healthy collection with no stored level has nothing to report, so no row is written.
  level_ = HealthLevel::Success;
  EXPECT_EQ(notify(), std::nullopt);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(rows(), "0\n");
}

TEST_F(Notifications, TwoCallersAtOnceSendOneMessage) {
  // A second store on the same database, sharing the clock, stands for another caller.
  auto second = open_store();
  second.clock = clock_;
  // Both callers must finish evaluating before either may send, which forces them to race.
  std::latch evaluated(2);
  std::atomic<int> sends = 0;
  auto services_for = [&]() {
    return NotifyServices{[&](const Ledger&, Timestamp) {
                            evaluated.arrive_and_wait();
                            return EvaluatedHealth{HealthLevel::Failure, [](const Notified&) { return "m"; }};
                          },
                          [&](const std::string&, HealthLevel, const std::string&, const DeliveryWarning&) {
                            ++sends;
                            return NotifyOutcome{};
                          }};
  };
  const ProfileEnv* profiles[] = {&env_};
  std::thread other([&] { notify_on_change(second, "home", profiles, services_for()); });
  notify_on_change(store_, "home", profiles, services_for());
  other.join();
  // Only one of the two callers sends, and the stored level is Failure.
  EXPECT_EQ(sends.load(), 1);
  EXPECT_EQ(stored().level, HealthLevel::Failure);
}

}  // namespace
}  // namespace quarrytide
