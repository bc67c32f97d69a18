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
#include "support/fake_platform.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {

struct StandinProfiles : testing::Test {
  StandinProfiles() {
    environment.set("LANGUAGE", "en");
    environment.set("QUARRYTIDE_RUSTIC_BIN", RUSTIC_STANDIN_EXE);
    environment.set("HOME", (root / "home").string());
    environment.set("XDG_CONFIG_HOME", (root / "config").string());
    environment.set("RUSTIC_STANDIN_ETC_DIR", (root / "etc").string());
    environment.set("RUSTIC_STANDIN_STATE_DIR", (root / "state").string());
    platform.home = root / "home";
    platform.user_config = root / "config";
    std::filesystem::create_directories(root / "work");
    std::filesystem::current_path(root / "work");

    write_text_file(user / "home.toml", "[repository]\nrepository = \"" + (root / "repo-home").string() +
                                            "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                                            (root / "src").string() + "\"]\n\n[copy]\ntargets = [\"home-usb\"]\n");
    write_text_file(user / "home-usb.toml", "[repository]\nrepository = \"" + (root / "repo-usb").string() + "\"\n");
    write_text_file(user / "spare.toml", "[repository]\nrepository = \"" + (root / "repo-spare").string() + "\"\n");
    write_text_file(user / "docs.toml", "[global]\ndry-run = true\n\n[repository]\nrepository = \"/r\"\n");
    write_text_file(user / "broken.toml", "[tool]\nname = \"not rustic\"\n");
  }
  ~StandinProfiles() override { std::filesystem::current_path(saved); }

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

  ScopedEnvironment environment;
  TemporaryFolder root;
  std::filesystem::path user = root / "config/rustic";
  std::filesystem::path saved = std::filesystem::current_path();
  FakePlatform platform;
};

}  // namespace quarrytide
