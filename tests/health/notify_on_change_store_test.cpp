// The notification of a change of level against the state store: the attempt claimed before a
// send, the retries of an undelivered message, and one message when two callers notify at once.
// The collection's level comes from the ledger each call evaluates; the send is counted.
#include "health/notify_on_change.hpp"

#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "health/health_fixture.hpp"
#include "state/dry_run.hpp"
#include "state/notified_fixture.hpp"

namespace quarrytide {
namespace {

using std::chrono::seconds;

// A clock whose first two readings wait for each other, so that two callers go on together.
class MeetingClock final : public Clock {
 public:
  explicit MeetingClock(Timestamp now) : now_(now) {}
  Timestamp clock_now() const override {
    if (readings_.fetch_add(1) < 2) meeting_.arrive_and_wait();
    return now_;
  }
  void elapsed_since_instant(std::chrono::nanoseconds, std::stop_token, const std::function<bool()>&) const override {}

 private:
  Timestamp now_;
  mutable std::atomic<int> readings_{0};
  mutable std::latch meeting_{2};
};

class Notifications : public NotifiedFixture {
 protected:
  void SetUp() override {
    NotifiedFixture::SetUp();
    environment_.set("TZ", "UTC");
    platform_.name = "nas";
    add_health_profile(configuration_, "home", {"usb"}).env["QUARRYTIDE_NOTIFY_URLS"] = "ntfy://example.org/topic";
    add_health_profile(configuration_, "usb", {});
    configuration_.services->platform = &platform_;
    configuration_.services->use_store(store_);
  }

  static Timestamp t(std::int64_t seconds_after) { return t0 + seconds(seconds_after); }

  // A ledger whose collection "home" is at `level` for the next hours: both repositories in
  // step, then a backup that failed twice in a row for a failure, a copy that did for a warning.
  static Ledger ledger_at(HealthLevel level) {
    Ledger ledger;
    ledger.last_steps[SnapshotStep{"home"}].ok_started = t(-3600);
    ledger.latest["home"] = t(-3600);
    ledger.lag[{"home", "usb"}] = Lag{.behind_since = std::nullopt, .checked_at = t(-60), .listed = true};
    if (level == HealthLevel::Failure) {
      ledger.last_steps[SnapshotStep{"home"}] = failed_step(2, t(0), false);
      ledger.last_steps[SnapshotStep{"home"}].ok_started = t(-3600);
    }
    if (level == HealthLevel::Warning) ledger.last_steps[CopyStep{"home", "usb"}] = failed_step(2, t(0), false);
    return ledger;
  }

  // Each send is counted and answers `outcome_`.
  NotifyServices services() {
    return NotifyServices{[this](const std::string& urls, HealthLevel level, const std::string& message,
                                 const DeliveryWarning&) {
      EXPECT_EQ(urls, "ntfy://example.org/topic");
      EXPECT_EQ(level, level_);
      messages_.push_back(message);
      return outcome_;
    }};
  }

  Collection home(const Configuration& configuration) const { return *find_collection(configuration, "home"); }
  std::optional<Timestamp> notify() {
    const Ledger ledger = ledger_at(level_);
    return notify_on_change(configuration_, home(configuration_), services(), &ledger);
  }
  std::string rows() { return sqlite("SELECT count(*) FROM notified;"); }
  std::string title(std::size_t message) const { return messages_.at(message).substr(0, messages_.at(message).find('\n')); }

  ScopedEnvironment environment_;
  FakePlatform platform_;
  Configuration configuration_;
  HealthLevel level_ = HealthLevel::Failure;
  NotifyOutcome outcome_;
  std::vector<std::string> messages_;
};

TEST_F(Notifications, FailedSendIsRetriedAfterItsBackOffAndDeliveryRecordsTheLevel) {
  outcome_ = std::unexpected(std::string("notification failed at ntfy://example.org/..."));
  EXPECT_EQ(notify(), t(300));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(title(0), "nas: home is now failing");
  EXPECT_EQ(stored(), (Notified{HealthLevel::Success, std::nullopt, 1, t0, outcome_.error()}));

  clock_->set(t(299));
  EXPECT_EQ(notify(), t(300));
  EXPECT_EQ(messages_.size(), 1u);

  clock_->set(t(300));
  EXPECT_EQ(notify(), t(900));
  EXPECT_EQ(messages_.size(), 2u);
  EXPECT_EQ(stored().failures, 2u);

  outcome_ = {};
  clock_->set(t(900));
  EXPECT_EQ(notify(), std::nullopt);
  EXPECT_EQ(stored(), (Notified{HealthLevel::Failure, t(900), 0, std::nullopt, std::nullopt}));

  // Back at the delivered level with nothing pending: nothing to send or store.
  clock_->set(t(1000));
  EXPECT_EQ(notify(), std::nullopt);
  EXPECT_EQ(messages_.size(), 3u);

  // The return to health tells how long the delivered failure lasted: the claim reaches the text.
  level_ = HealthLevel::Success;
  clock_->set(t(1020));
  EXPECT_EQ(notify(), std::nullopt);
  ASSERT_EQ(messages_.size(), 4u);
  EXPECT_EQ(title(3), "nas: home is now healthy");
  EXPECT_NE(messages_[3].find("Was failing for"), std::string::npos) << messages_[3];
  EXPECT_EQ(stored().level, HealthLevel::Success);
}

TEST_F(Notifications, ReturnToTheDeliveredLevelClearsAPendingRetryWithoutAMessage) {
  ASSERT_TRUE(record_notified(store_, "home", "home", HealthLevel::Warning, NotifyOutcome{}));
  const Timestamp since = stored().since.value();
  outcome_ = std::unexpected(std::string("down"));
  clock_->set(t(10));
  notify();
  ASSERT_EQ(stored().failures, 1u);
  level_ = HealthLevel::Warning;
  EXPECT_EQ(notify(), std::nullopt);
  EXPECT_EQ(stored(), (Notified{HealthLevel::Warning, since, 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(messages_.size(), 1u);

  // Delivering the same level again keeps its `since`.
  clock_->set(t(20));
  EXPECT_EQ(record_notified(store_, "home", "home", HealthLevel::Warning, NotifyOutcome{}), std::nullopt);
  EXPECT_EQ(stored().since, since);
}

TEST_F(Notifications, NothingHappensWithoutUrlsInADryRunOrForAHealthyNewCollection) {
  auto& env = configuration_.profiles.at("home").env;
  env["QUARRYTIDE_NOTIFY_URLS"] = "  ";
  EXPECT_EQ(notify(), std::nullopt);
  env["QUARRYTIDE_NOTIFY_URLS"] = "ntfy://example.org/topic";
  configuration_.services->store->dry_run = true;
  EXPECT_EQ(notify(), std::nullopt);
  configuration_.services->store->dry_run = false;
  EXPECT_EQ(sqlite("SELECT count(*) FROM changes;"), "0\n");
  level_ = HealthLevel::Success;
  EXPECT_EQ(notify(), std::nullopt);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(rows(), "0\n");
}

TEST_F(Notifications, TwoCallersAtOnceSendOneMessage) {
  // Both callers read the clock, and so the stored record, before either claims.
  const auto meeting = std::make_shared<MeetingClock>(t0);
  configuration_.services->store->clock = meeting;
  configuration_.services->clock = meeting;
  Configuration other = configuration_;
  other.services = std::make_shared<Services>(*configuration_.services);
  StateStore own = open_store();
  own.clock = meeting;
  other.services->use_store(std::move(own));
  std::atomic<int> sends = 0;
  const NotifyServices counting{[&](const std::string&, HealthLevel, const std::string&, const DeliveryWarning&) {
    ++sends;
    return NotifyOutcome{};
  }};
  const Ledger failing = ledger_at(HealthLevel::Failure);
  std::thread second([&] { notify_on_change(other, home(other), counting, &failing); });
  notify_on_change(configuration_, home(configuration_), counting, &failing);
  second.join();
  EXPECT_EQ(sends.load(), 1);
  EXPECT_EQ(stored().level, HealthLevel::Failure);
}

}  // namespace
}  // namespace quarrytide
