// A configuration with one collection "home" (primary with a forget policy, copy targets "a"
// and "b" with forget policies, an unusable target "x"), its state store in a temporary folder,
// a manual clock, a fake rustic runner that records what it was asked, and a recording state log.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/run_registry.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "state/run_rows.hpp"
#include "state/state_log.hpp"
#include "state/state_store.hpp"
#include "support/catalog_language.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_runners.hpp"
#include "support/manual_clock.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

inline ProfileModel engine_profile(const std::string& name, std::vector<std::string> targets, bool keep) {
  ProfileModel profile{.name = name, .copy_targets = std::move(targets), .location = "/r/" + name};
  if (name == "home") profile.sources = {BackupSource{}};
  profile.has_keep_rule = keep;
  return profile;
}

struct EngineFixture : testing::Test {
  EngineFixture() {
    for (auto profile : {engine_profile("home", {"a", "b", "x"}, true), engine_profile("a", {}, true),
                         engine_profile("b", {}, true)}) {
      configuration.profiles.emplace(profile.name, profile);
      configuration.profile_names.push_back(profile.name);
    }
    configuration.platform = &platform;
    configuration.rustic.runner = runner;
    configuration.registry = std::make_shared<RunRegistry>([this](std::string_view) { ++changes; });
    auto store = open_state_database(temporary.path() / "state");
    EXPECT_TRUE(store);
    store->clock = clock;
    configuration.store = *store;
    set_state_log_sink([this](const LogEvent& event) {
      std::lock_guard lock(events_mutex);
      events.push_back(event);
    });
  }
  ~EngineFixture() override { set_state_log_sink({}); }

  Collection home() const { return *find_collection(configuration, "home"); }

  std::size_t count_events_of(std::size_t kind) {
    std::lock_guard lock(events_mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(events, [&](const LogEvent& event) { return event.index() == kind; }));
  }

  InLanguage english{"en"};
  TemporaryFolder temporary;
  FakePlatform platform;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Timestamp{1'700'000'000, 0});
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  std::atomic<int> changes{0};
  Configuration configuration;
  std::mutex events_mutex;
  std::vector<LogEvent> events;
};

}  // namespace quarrytide
