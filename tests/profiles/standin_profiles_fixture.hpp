// The fixture of the tests that load profiles through the rustic stand-in: a user profile folder
// with a collection ("home" copying to "home-usb"), an unused profile and two with problems.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "profiles/configuration.hpp"
#include "profiles/selection.hpp"
#include "support/scoped_working_folder.hpp"
#include "support/standin_home.hpp"

namespace quarrytide {

struct StandinProfiles : testing::Test, StandinHome {
  StandinProfiles() {
    environment.set("LANGUAGE", "en");
    write_text_file(user / "home.toml", "[repository]\nrepository = \"" + (root / "repo-home").string() +
                                            "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                                            (root / "src").string() + "\"]\n\n[copy]\ntargets = [\"home-usb\"]\n");
    write_text_file(user / "home-usb.toml", "[repository]\nrepository = \"" + (root / "repo-usb").string() + "\"\n");
    write_text_file(user / "spare.toml", "[repository]\nrepository = \"" + (root / "repo-spare").string() + "\"\n");
    write_text_file(user / "docs.toml", "[global]\ndry-run = true\n\n[repository]\nrepository = \"/r\"\n");
    write_text_file(user / "broken.toml", "[tool]\nname = \"not rustic\"\n");
  }
  std::expected<Configuration, ConfigurationError> prepare(ProfileSelection selection = {}) {
    return prepare_rustic_and_profiles({.stall_timeout = std::chrono::minutes(1), .selection = std::move(selection),
                                        .platform = &platform},
                                       nullptr);
  }

  std::string scopes_error(ProfileSelection selection) {
    auto configuration = prepare(std::move(selection));
    if (!configuration) return "load failed: " + to_text(configuration.error());
    auto scopes = selection_scopes(*configuration);
    return scopes ? "no error" : to_text(scopes.error());
  }

  ScopedWorkingFolder work{root / "work"};
};

}  // namespace quarrytide
