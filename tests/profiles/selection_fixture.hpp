// The fixture of the selection tests: a configuration of five profiles and two collections,
// shared by the tests of what the engine asks of a selection.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "profiles/configuration.hpp"
#include "profiles/selection.hpp"
#include "support/fake_platform.hpp"
#include "support/scoped_environment.hpp"

namespace quarrytide {

inline ProfileModel collection_profile(const std::string& name, std::vector<std::string> targets) {
  return {.name = name, .sources = {BackupSource{}}, .copy_targets = std::move(targets), .location = "/r/" + name};
}

inline ProfileModel plain_profile(const std::string& name) { return {.name = name, .location = "/r/" + name}; }

// Two collections that share the copy target "usb"; "work" also copies to "cloud", which is not
// loaded; "spare" is used by nobody and "common" only through use-profiles.
struct Selection : testing::Test {
  Selection() {
    environment.set("LANGUAGE", "en");
    for (auto profile : {collection_profile("home", {"usb"}), collection_profile("work", {"usb", "cloud"}),
                         plain_profile("usb"), plain_profile("spare"), plain_profile("common")}) {
      configuration.profiles.emplace(profile.name, profile);
      configuration.profile_names.push_back(profile.name);
    }
    configuration.profiles.at("work").use_profiles = {"common"};
    configuration.services->platform = &platform;
  }

  std::string scopes_error(ProfileSelection selection) {
    configuration.selection = std::move(selection);
    auto scopes = selection_scopes(configuration);
    return scopes ? "no error" : to_text(scopes.error());
  }

  ScopedEnvironment environment;
  FakePlatform platform;
  Configuration configuration;
};

}  // namespace quarrytide
