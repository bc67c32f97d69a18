// Runs of the repository steps through the rustic stand-in: "home" backs up `src` into
// `repo-home` and copies to "home-usb" (`repo-usb`), both with a keep rule, loaded from
// temporary profile folders; runs go through `run_steps` with a reserved guard.
#pragma once

#include <string>
#include <vector>

#include "engine/listing_fixture.hpp"
#include "engine/result_text.hpp"
#include "engine/run_driver.hpp"
#include "state/run_rows.hpp"

namespace quarrytide {

struct RepoStepsFixture : ListingFixture {
  RepoStepsFixture() {
    home_at((root / "repo-home").string(), "[copy]\ntargets = [\"home-usb\"]\n");
    usb_at((root / "repo-usb").string());
  }

  void home_at(const std::string& location, const std::string& extra) {
    write_text_file(user / "home.toml", "[repository]\nrepository = \"" + location +
                                            "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                                            (root / "src").string() + "\"]\n\n[forget]\nkeep-last = 10\n\n" + extra);
  }
  void usb_at(const std::string& location) {
    write_text_file(user / "home-usb.toml",
                    "[repository]\nrepository = \"" + location + "\"\npassword = \"secret\"\n\n[forget]\nkeep-last = 10\n");
  }

  RunReport run(Request request, Trigger trigger = Trigger::Cli) {
    InflightSet inflight;
    auto guard = reserve_run(*configuration->services->store, "home", std::move(request), trigger);
    return run_steps(*configuration, home(), std::move(guard), inflight);
  }

  static std::vector<std::string> texts(const RunReport& report) {
    std::vector<std::string> texts;
    for (const auto& result : report.results) texts.push_back(describe_run_result(result));
    return texts;
  }

  template <typename Kind>
  static const Kind* find(const RunReport& report) {
    for (const auto& result : report.results) {
      if (const auto* found = std::get_if<Kind>(&result)) return found;
    }
    return nullptr;
  }

  // The arguments from the subcommand on of every logged call of `subcommand`.
  std::vector<std::vector<std::string>> subcommands(const std::string& subcommand) const {
    std::vector<std::vector<std::string>> found;
    for (auto args : calls(subcommand)) {
      auto at = std::ranges::find(args, subcommand);
      found.emplace_back(at, args.end());
    }
    return found;
  }
};

}  // namespace quarrytide
