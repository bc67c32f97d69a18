// A configuration of hand-made profiles ("home" backs up to its own repository and copies to
// "usb"), a real state store in a temporary folder with a manual clock, the registry of running
// runs, a platform whose computer is "nas", and the local time zone fixed to UTC.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/live_run.hpp"
#include "engine/run_registry.hpp"
#include "health/collection_health.hpp"
#include "profiles/collection.hpp"
#include "state/ledger_store.hpp"
#include "state/run_rows.hpp"
#include "state/state_log.hpp"
#include "support/catalog_language.hpp"
#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

// 2023-11-14T22:13:20Z
inline constexpr Timestamp health_epoch{1'700'000'000, 0};

inline Timestamp at(std::int64_t seconds_after) { return Timestamp{health_epoch.seconds + seconds_after, 0}; }

// A hand-made profile with a repository, a password and a keep rule; every profile but "usb"
// has a source.
inline ProfileModel& add_health_profile(Configuration& configuration, const std::string& name,
                                        std::vector<std::string> targets) {
  ProfileModel profile{.name = name, .copy_targets = std::move(targets), .location = "/r/" + name};
  profile.repository_key = "/r/" + name;
  profile.has_password = true;
  profile.has_keep_rule = true;
  if (name != "usb") profile.sources = {BackupSource{}};
  configuration.profile_names.push_back(name);
  return configuration.profiles.insert_or_assign(name, std::move(profile)).first->second;
}

struct HealthFixture : testing::Test {
  HealthFixture() {
    environment.set("TZ", "UTC");
    platform.name = "nas";
    add_profile("home", {"usb"});
    add_profile("usb", {});
    configuration.services->platform = &platform;
    configuration.services->registry = std::make_shared<RunRegistry>();
    auto store = open_state_database(temporary.path() / "state");
    EXPECT_TRUE(store);
    store->clock = clock;
    configuration.services->use_store(*store);
    set_state_log_sink([](const LogEvent&) {});
  }
  ~HealthFixture() override { set_state_log_sink({}); }

  ProfileModel& add_profile(const std::string& name, std::vector<std::string> targets) {
    return add_health_profile(configuration, name, std::move(targets));
  }
  ProfileModel& profile(const std::string& name) { return configuration.profiles.at(name); }

  Collection collection(const std::string& name = "home") const { return *find_collection(configuration, name); }

  CollectionHealth evaluate(const Ledger& ledger, Timestamp now, const std::string& name = "home") {
    return evaluate_collection_health(configuration, collection(name), ledger, now);
  }

  std::shared_ptr<LiveRun> start_run(const std::string& name = "home") {
    auto guard = register_run(*configuration.services->store, name, request::Backup{}, Trigger::Schedule);
    EXPECT_TRUE(guard);
    auto run = std::make_shared<LiveRun>(std::move(*guard), run_registry(*configuration.services)->observer());
    run_registry(*configuration.services)->register_live_run(run);
    return run;
  }

  ScopedEnvironment environment;
  InLanguage english{"en"};
  TemporaryFolder temporary;
  FakePlatform platform;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(health_epoch);
  Configuration configuration;
};

// A step record that failed `failures` times, the last attempt at `when`, with an error text.
inline LastStep failed_step(std::uint32_t failures, Timestamp when, bool scheduled, std::string text = "boom") {
  LastStep step;
  step.failures = failures;
  step.last_attempt = when;
  step.last_error = ResultRecord{.level = ResultLevel::Failure, .subject = std::nullopt, .text = std::move(text), .details = {}};
  step.by = RunStep{.collection = "home", .run = 1, .step = 0, .scheduled = scheduled};
  return step;
}

inline std::vector<IssueKind> kinds_of(const CollectionHealth& health) {
  std::vector<IssueKind> kinds;
  for (const Issue& issue : health.issues) kinds.push_back(issue.kind());
  return kinds;
}

}  // namespace quarrytide
