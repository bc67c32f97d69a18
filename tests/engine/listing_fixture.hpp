// Profiles loaded through the rustic stand-in with a state store, a manual clock and the
// stand-in's call log: "home" (backing up `src`, copying to "home-usb") and its target, both local.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/run_context.hpp"
#include "engine/run_registry.hpp"
#include "profiles/collection.hpp"
#include "profiles/standin_profiles_fixture.hpp"
#include "state/state_store.hpp"
#include "support/manual_clock.hpp"

namespace quarrytide {

struct ListingFixture : StandinProfiles {
  ListingFixture() {
    environment.set("RUSTIC_STANDIN_LOG", (root / "calls.log").string());
    environment.set("RUSTIC_STANDIN_HOSTNAME", "testhost");
    std::filesystem::create_directories(root / "src");
    write_text_file(root / "src/file.txt", "hello");
    target_at((root / "repo-usb").string());
  }

  // Places the copy target "home-usb" at `location`.
  void target_at(const std::string& location) {
    write_text_file(user / "home-usb.toml", "[repository]\nrepository = \"" + location + "\"\npassword = \"secret\"\n");
  }

  // Loads the profiles, with a fresh state store on the manual clock.
  void load() {
    auto prepared = prepare();
    ASSERT_TRUE(prepared) << to_text(prepared.error());
    configuration = std::make_unique<Configuration>(std::move(*prepared));
    auto store = open_state_database(root / "qstate");
    ASSERT_TRUE(store);
    store->clock = clock;
    configuration->services->use_store(*store);
    configuration->services->registry = std::make_shared<RunRegistry>();
  }

  Collection home() const { return *find_collection(*configuration, "home"); }
  Repository repository(const std::string& name) const { return {&configuration->profiles.at(name)}; }
  RunContext context() const {
    return new_run_context(std::make_shared<RunScope>(RunScope{home(), request::Backup{}}), nullptr);
  }

  // Runs rustic for the profile outside any run; true when it succeeded.
  bool rustic(const std::string& profile, std::vector<std::string> args) {
    RunCallSink sink(nullptr, std::nullopt);
    auto output = configuration->services->runner->run(
        {.profile = profile, .folder = configuration->profiles.at(profile).folder, .args = std::move(args)}, sink,
        nullptr);
    return output && output->success;
  }

  // The arguments after the program of every logged call of `subcommand`.
  std::vector<std::vector<std::string>> calls(const std::string& subcommand) const {
    std::vector<std::vector<std::string>> found;
    std::ifstream in(root / "calls.log");
    for (std::string line; std::getline(in, line);) {
      auto json = nlohmann::json::parse(line);
      if (json["subcommand"] != subcommand) continue;
      auto argv = json["argv"].get<std::vector<std::string>>();
      found.emplace_back(argv.begin() + 1, argv.end());
    }
    return found;
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Timestamp{1'700'000'000, 0});
  std::unique_ptr<Configuration> configuration;
};

}  // namespace quarrytide
