// A configuration with one collection "home" (primary with a forget policy, copy targets "a"
// and "b" with forget policies, an unusable target "x") and its state store in a temporary
// folder, with a manual clock: what the schedule reads. The engine's fixture adds the run
// machinery on top.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "state/state_store.hpp"
#include "support/catalog_language.hpp"
#include "support/manual_clock.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

inline ProfileModel engine_profile(const std::string& name, std::vector<std::string> targets, bool keep) {
  ProfileModel profile{.name = name, .copy_targets = std::move(targets), .location = "/r/" + name};
  if (name == "home") profile.sources = {BackupSource{}};
  profile.has_keep_rule = keep;
  return profile;
}

struct ScheduleFixture : testing::Test {
  ScheduleFixture() {
    for (auto profile : {engine_profile("home", {"a", "b", "x"}, true), engine_profile("a", {}, true),
                         engine_profile("b", {}, true)}) {
      configuration.profiles.emplace(profile.name, profile);
      configuration.profile_names.push_back(profile.name);
    }
    auto store = open_state_database(temporary.path() / "state");
    EXPECT_TRUE(store);
    store->clock = clock;
    configuration.services->use_store(*store);
  }

  Collection home() const { return *find_collection(configuration, "home"); }

  InLanguage english{"en"};
  TemporaryFolder temporary;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Timestamp{1'700'000'000, 0});
  Configuration configuration;
};

}  // namespace quarrytide
