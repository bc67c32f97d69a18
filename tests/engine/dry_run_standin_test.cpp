// The dry-run rule against the rustic stand-in: what a dry run starts, as the stand-in logged it.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "engine/run_context.hpp"
#include "profiles/standin_profiles_fixture.hpp"
#include "support/recording_sink.hpp"

namespace quarrytide {
namespace {

// Every call the stand-in logged: its arguments after the program's name.
std::vector<std::vector<std::string>> logged_calls(const std::filesystem::path& log) {
  std::vector<std::vector<std::string>> calls;
  std::ifstream file(log);
  for (std::string line; std::getline(file, line);) {
    // Repeated keys are refused, so a malformed record fails the test and is skipped. The first
    // element of argv, the program, is dropped below.
    const auto record = parse_json(line, RepeatedKeys::Refused);
    if (!record) {
      ADD_FAILURE() << line;
      continue;
    }
    const auto argv = record->at("argv").get<std::vector<std::string>>();
    calls.emplace_back(argv.begin() + 1, argv.end());
  }
  return calls;
}

TEST_F(StandinProfiles, ADryRunStartsEveryWritingCommandAsRusticsOwnDryRunAndNothingThatCreates) {
  auto configuration = prepare();
  ASSERT_TRUE(configuration) << to_text(configuration.error());
  configuration->rustic.dry_run = true;
  const auto log = root / "calls.log";
  // The log is named only after prepare, so the calls made while loading the profiles are not in
  // it.
  environment.set("RUSTIC_STANDIN_LOG", log.string());
  const ProfileModel& home = configuration->profiles.at("home");

  RecordingSink sink;
  // Five writing commands, each run once against home's folder.
  const std::vector<std::vector<std::string>> writing = {
      {"backup", "--json"},
      {"copy", "--filter-last", "0", "--target", "home-usb"},
      {"forget", "--json"},
      {"prune"},
      {"restore", "0a1b2c3d:/src", (root / "restored").string()},
  };
  for (const auto& args : writing) {
    // Whether rustic succeeds here does not matter: only what was started does.
    (void)invoke_rustic(*configuration, sink, "home", home.folder, args, nullptr, false);
  }
  const std::vector<std::vector<std::string>> creating = {{"init"}, {"copy", "--target", "home-usb", "--init"}};
  for (const auto& args : creating) {
    // A dry run refuses the creating commands, so neither of them reaches the log.
    auto refused = invoke_rustic(*configuration, sink, "home", home.folder, args, nullptr, false);
    EXPECT_FALSE(refused) << args.front();
  }

  const auto calls = logged_calls(log);
  ASSERT_EQ(calls.size(), writing.size());
  // The log keeps the calls in order, so calls[i] belongs to writing[i]. Each one must carry
  // --dry-run and its command word, and none may carry --init.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_NE(std::find(calls[i].begin(), calls[i].end(), "--dry-run"), calls[i].end()) << writing[i].front();
    EXPECT_NE(std::find(calls[i].begin(), calls[i].end(), writing[i].front()), calls[i].end()) << writing[i].front();
    EXPECT_EQ(std::find(calls[i].begin(), calls[i].end(), "--init"), calls[i].end()) << writing[i].front();
  }
  // The restore ran as a dry run, so its destination folder was never made.
  EXPECT_FALSE(std::filesystem::exists(root / "restored"));
}

}  // namespace
}  // namespace quarrytide
