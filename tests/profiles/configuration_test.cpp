/*
 * Tests load_configuration and its helpers. A fixture writes rustic profile files into a temporary
 * config folder, and a ProfileFileRunner records which profiles get a show-config call. Each load
 * builds fresh Services around the fixture's shared runner, fake platform and optional state
 * store. The tests cover which profiles a selection loads, failing profiles kept as problems
 * instead of failing the load, collection_family_prefix, and the warnings log. The
 * RusticVersionCheck tests run prepare_rustic_and_profiles against a script posing as rustic, to
 * judge its version answer and to tie the returned services to one stop request.
 */
#include "profiles/configuration.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/style.hpp"
#include "profiles/collection.hpp"
#include "state/repo_facts.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_runners.hpp"
#include "support/recording_sink.hpp"
#include "support/scoped_environment.hpp"
#include "support/scoped_style.hpp"
#include "support/scoped_working_folder.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

// The names come out in the map's sorted key order, so tests compare them with alphabetical lists.
std::vector<std::string> keys(const std::map<std::string, ProfileModel>& profiles) {
  std::vector<std::string> names;
  for (const auto& [name, profile] : profiles) names.push_back(name);
  return names;
}

// Every test starts from collection home copying to home-usb, the plain repositories home-usb and
// spare, and docs, whose dry-run makes it a problem.
class ConfigurationLoading : public testing::Test {
 protected:
  ConfigurationLoading() {
    // The compared messages are English text, so LANGUAGE is fixed to en.
    environment.set("LANGUAGE", "en");
    platform.home = root / "home";
    platform.user_config = root / "config";
    collection("home", {"home-usb"});
    repository("home-usb");
    repository("spare");
    write_text_file(user / "docs.toml", "[global]\ndry-run = true\n");
  }

  // Writes a profile with a repository under root, one backup entry for the whole root and a copy
  // section; targets {"a", "b"} build the list "a" then ", "b", giving targets = ["a", "b"]. An
  // empty folder means the user folder.
  void collection(const std::string& name, const std::vector<std::string>& targets, const fs::path& folder = {}) {
    std::string list;
    // The first target gets no leading comma because list is still empty at that point.
    for (const auto& target : targets) list += (list.empty() ? "\"" : ", \"") + target + "\"";
    write_text_file((folder.empty() ? user : folder) / (name + ".toml"),
                    "[repository]\nrepository = \"" + (root / ("repo-" + name)).string() +
                        "\"\n\n[[backup.snapshots]]\nsources = [\"" + root.path().string() + "\"]\n\n[copy]\ntargets = [" +
                        list + "]\n");
  }
  // A repository profile holds only a repository path, with no backup or copy section.
  void repository(const std::string& name) {
    write_text_file(user / (name + ".toml"), "[repository]\nrepository = \"" + (root / ("repo-" + name)).string() + "\"\n");
  }

  // Each call makes new Services, but the runner is the fixture's shared one, so its recorded
  // calls pile up across loads until a test clears them. The store is attached only once a test
  // has opened one.
  std::expected<Configuration, ConfigurationError> load(ProfileSelection selection = {}) {
    auto services = std::make_shared<Services>();
    if (store) services->use_store(*store);
    services->runner = runner;
    services->platform = &platform;
    return load_configuration(std::move(services), RusticTool{.binary = {*tested_rustic_version(), "rustic"}},
                              std::move(selection));
  }

  ScopedEnvironment environment;
  TemporaryFolder root;
  // user and work are built from root, so root must be declared above them; inside_work likewise
  // needs work to be initialised first.
  fs::path user = root / "config/rustic";
  fs::path work = root / "work";
  ScopedWorkingFolder inside_work{work};
  FakePlatform platform;
  std::shared_ptr<ProfileFileRunner> runner = std::make_shared<ProfileFileRunner>();
  // Stays empty unless a test opens a state database for hooked paths.
  std::optional<StateStore> store;
};

TEST_F(ConfigurationLoading, LoadsEveryProfileAndKeepsTheFailuresAsProblems) {
  auto configuration = load();
  ASSERT_TRUE(configuration) << to_text(configuration.error());
  // docs is missing from profiles but present among the problems, while profile_names lists all
  // four files found.
  EXPECT_EQ(keys(configuration->profiles), (std::vector<std::string>{"home", "home-usb", "spare"}));
  EXPECT_EQ(configuration->problems,
            (std::vector<ProfileProblem>{
                {"docs", "it sets dry-run = true, so its backups save nothing: remove dry-run from the profile"}}));
  EXPECT_EQ(configuration->profile_names, (std::vector<std::string>{"docs", "home", "home-usb", "spare"}));
  // Every profile found, docs included, costs exactly one show-config call.
  EXPECT_EQ(runner->sorted_calls(), configuration->profile_names) << "one show-config per profile";

  testing::internal::CaptureStdout();
  EXPECT_EQ(log_configuration_warnings(*configuration), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "docs: it sets dry-run = true, so its backups save nothing: remove dry-run from the profile\n");
}

TEST_F(ConfigurationLoading, OutputThatIsNoTomlIsReportedWithoutItsText) {
  write_text_file(user / "leaky.toml", "[repository]\npassword = \"hunter2\n");
  auto configuration = load({.collections = {"leaky"}});
  ASSERT_TRUE(configuration);
  ASSERT_EQ(configuration->problems.size(), 1u);
  EXPECT_TRUE(configuration->problems[0].error.starts_with("its settings are not valid TOML (line 2"))
      << configuration->problems[0].error;
  EXPECT_EQ(configuration->problems[0].error.find("hunter2"), std::string::npos);
}

TEST_F(ConfigurationLoading, NoProfilesAtAll) {
  // With the user folder gone, even a selected collection finds nothing, and the load still
  // succeeds with everything empty.
  fs::remove_all(user);
  auto configuration = load({.collections = {"home"}});
  ASSERT_TRUE(configuration);
  EXPECT_TRUE(configuration->profiles.empty());
  EXPECT_TRUE(configuration->problems.empty());
  EXPECT_TRUE(configuration->profile_names.empty());
}

TEST_F(ConfigurationLoading, ASelectedCollectionCostsItselfAndItsTargets) {
  auto configuration = load({.collections = {"home"}});
  ASSERT_TRUE(configuration);
  // Selecting home calls show-config only for home and its target home-usb.
  EXPECT_EQ(runner->sorted_calls(), (std::vector<std::string>{"home", "home-usb"}));
  EXPECT_EQ(keys(configuration->profiles), (std::vector<std::string>{"home", "home-usb"}));
  // profile_names still counts all four files, even though only two were loaded.
  EXPECT_EQ(configuration->profile_names.size(), 4u) << "every profile found is named";

  // The runner is shared, so its calls from the first load are cleared before the second one.
  runner->calls.clear();
  configuration = load({.collections = {"nobody"}});
  ASSERT_TRUE(configuration);
  // An unknown collection name loads all four profiles, to list the collections.
  EXPECT_EQ(runner->sorted_calls().size(), 4u) << "an unknown name loads everything, to list the collections";
}

TEST_F(ConfigurationLoading, ASelectedRepositoryWithoutAFileFailsTheLoad) {
  // An unknown repository fails the whole load, even alongside an unknown collection, and the
  // message names the folders searched.
  auto configuration = load({.collections = {"nobody"}, .repositories = {"nope"}});
  ASSERT_FALSE(configuration);
  EXPECT_EQ(to_text(configuration.error()), "profile nope not found in " + user.string() + " or current folder");
}

TEST_F(ConfigurationLoading, ACopyTargetAloneBringsTheCollectionsThatCopyToIt) {
  // work copies to home-usb and to offsite, which has no profile file.
  collection("work", {"home-usb", "offsite"});
  // Selecting home-usb alone pulls in every collection that copies to it, here home and work.
  auto configuration = load({.repositories = {"home-usb"}});
  ASSERT_TRUE(configuration);
  EXPECT_EQ(keys(configuration->profiles), (std::vector<std::string>{"home", "home-usb", "work"}));
  EXPECT_TRUE(configuration->problems.empty()) << "the owners' search drops its failures";
  auto work_collection = find_collection(*configuration, "work");
  ASSERT_TRUE(work_collection);
  // offsite is recorded as a missing target of work rather than as a problem.
  EXPECT_EQ(work_collection->missing_targets, std::vector<std::string>{"offsite"});
}

TEST_F(ConfigurationLoading, OtherToolsFilesInTheCurrentFolderAreSetAsideUnlessNamed) {
  // A pyproject.toml with a [tool] table sits in the current folder.
  write_text_file(work / "pyproject.toml", "#rejected\n[tool]\n");
  auto configuration = load();
  ASSERT_TRUE(configuration);
  // While unnamed, it is neither a problem nor listed, leaving docs as the only problem.
  EXPECT_EQ(configuration->problems.size(), 1u) << "only docs";
  EXPECT_EQ(std::count(configuration->profile_names.begin(), configuration->profile_names.end(), "pyproject"), 0);

  // Once named in the selection, the file is loaded and its failure is reported as a problem.
  configuration = load({.collections = {"pyproject"}});
  ASSERT_TRUE(configuration);
  ASSERT_EQ(configuration->problems.size(), 1u);
  EXPECT_EQ(configuration->problems[0].name, "pyproject");
}

TEST_F(ConfigurationLoading, ALabelSelectsItsCollection) {
  collection("laptop-main", {"laptop-usb"});
  repository("laptop-usb");
  // No file is named laptop; laptop-main's label is laptop because that stem is shared with its
  // target laptop-usb, is not itself a profile and starts no other profile name, so the selection
  // resolves to laptop-main.
  auto configuration = load({.collections = {"laptop"}});
  ASSERT_TRUE(configuration);
  EXPECT_EQ(runner->sorted_calls(), (std::vector<std::string>{"laptop-main", "laptop-usb"}));
  EXPECT_EQ(configuration->selection.collections, std::vector<std::string>{"laptop-main"});
}

TEST_F(ConfigurationLoading, HookedSourcesThatAreMissingGetTheirRecordedPathsFromTheStore) {
  auto opened = open_state_database(root / "state");
  ASSERT_TRUE(opened);
  store = *opened;
  // The recorded list comes back as it was stored, a comma inside a path included.
  const std::vector<std::string> configured{"/nowhere/dump.sql"}, recorded{"/recorded/dump.sql", "/a,b"};
  // The store keeps, for profile dump, the configured source list next to the list of paths
  // recorded for it.
  ASSERT_TRUE(record_hooked_paths(*store, "dump", configured, recorded));
  // dump's only source does not exist and runs a hook first, which is the case where the recorded
  // list is filled in.
  write_text_file(user / "dump.toml", "[repository]\nrepository = \"/r\"\n\n[[backup.snapshots]]\n"
                                      "sources = [\"/nowhere/dump.sql\"]\nhooks = { run-before = [\"make-dump\"] }\n");
  auto configuration = load({.collections = {"dump"}});
  ASSERT_TRUE(configuration);
  const auto& sources = configuration->profiles.at("dump").sources;
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].recorded_path->value(), recorded);
}

TEST(CollectionFamilyPrefix, LabelsByTheStemSharedWithTheTargetsOnly) {
  struct Case {
    const char* label;
    const char* name;
    std::vector<std::string> targets;
    std::vector<std::string> names;
    const char* expected;
  };
  // For example, "a-b-c" with targets "a-b-x" and "a-y": "a-b" fails for a-y, so the shorter stem
  // "a" is chosen. A stem that starts another profile (home-desk), is itself a profile, or is a
  // target's whole name leaves the full name.
  const Case cases[] = {
      {"no targets", "home", {}, {"home", "home-x"}, "home"},
      {"targets named after it", "home", {"home-usb", "home.cloud"}, {"home", "home-usb", "home.cloud"}, "home"},
      {"a shared stem", "home-laptop", {"home-usb"}, {"home-laptop", "home-usb"}, "home"},
      {"the stem used elsewhere", "home-laptop", {"home-usb"}, {"home-desk", "home-laptop", "home-usb"}, "home-laptop"},
      {"the stem itself a profile", "home-laptop", {"home-usb"}, {"home", "home-laptop", "home-usb"}, "home-laptop"},
      {"the longest shared stem", "a-b c", {"a-b_x", "a-b.y"}, {"a-b c", "a-b_x", "a-b.y"}, "a-b"},
      {"a shorter stem when needed", "a-b-c", {"a-b-x", "a-y"}, {"a-b-c", "a-b-x", "a-y"}, "a"},
      {"nothing shared", "home", {"usb"}, {"home", "usb"}, "home"},
      {"a target that is the stem", "home-laptop", {"home"}, {"home", "home-laptop"}, "home-laptop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collection_family_prefix(c.name, c.targets, c.names), c.expected) << c.label;
  }
}

TEST(ConfigurationWarnings, ProblemsInOrderThenANewerRustic) {
  ScopedEnvironment environment;
  environment.set("LANGUAGE", "en");
  // JSON lines mode prints each warning as one JSON object per line, parsed below.
  ScopedStyleFlags json_lines({.json_lines = true});
  Configuration configuration;
  configuration.problems = {{"a", "first"}, {"b", "second"}};
  // 0.13.1 is newer than the tested version, which adds a rustic-untested warning after the
  // problems.
  configuration.rustic.binary.version = *parse_semantic_version("0.13.1");
  testing::internal::CaptureStdout();
  EXPECT_EQ(log_configuration_warnings(configuration), 2);
  std::istringstream lines(testing::internal::GetCapturedStdout());
  std::vector<nlohmann::json> records;
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
  // The three records are the two problems in order, each at ERROR level, followed by the version
  // warning at WARN.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["collection"], "a");
  EXPECT_EQ(records[0]["event"], (nlohmann::json{{"error", "first"}, {"kind", "unreadable"}}));
  EXPECT_EQ(records[1]["level"], "ERROR");
  EXPECT_EQ(records[2]["level"], "WARN");
  EXPECT_EQ(records[2]["event"], (nlohmann::json{{"found", "0.13.1"}, {"kind", "rustic-untested"}}));

  configuration.problems.clear();
  // None of these versions prints anything or adds to the count.
  for (const char* same_minor : {"0.11.9", "0.11.4-rc.1", "0.10.0"}) {
    configuration.rustic.binary.version = *parse_semantic_version(same_minor);
    testing::internal::CaptureStdout();
    EXPECT_EQ(log_configuration_warnings(configuration), 0) << same_minor;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << same_minor;
  }
}

}  // namespace
}  // namespace quarrytide

namespace quarrytide {
namespace {

using namespace std::chrono_literals;

// A rustic that is a shell script, for the answers to `--version` that the stand-in cannot give.
struct RusticVersionCheck : testing::Test {
  RusticVersionCheck() {
    environment.set("LANGUAGE", "en");
    // Points the program's rustic at the script written under root.
    environment.set("QUARRYTIDE_RUSTIC_BIN", (root / "rustic").string());
    platform.home = root / "home";
    platform.user_config = root / "config";
  }

  // Only a rustic that hangs needs a short limit; the others get one that a busy machine keeps.
  std::string refusal(const std::string& script, std::chrono::milliseconds limit) {
    // The script is made runnable by its owner only before prepare_rustic_and_profiles calls it.
    write_text_file(root / "rustic", "#!/bin/sh\n" + script + "\n");
    fs::permissions(root / "rustic", fs::perms::owner_all);
    auto prepared = prepare_rustic_and_profiles({.platform = &platform, .version_time_limit = limit}, nullptr);
    // Returns "accepted" on success, otherwise the error's text, which tests match by prefix.
    return prepared ? "accepted" : to_text(prepared.error());
  }

  ScopedEnvironment environment;
  TemporaryFolder root;
  FakePlatform platform;
};

TEST_F(RusticVersionCheck, RefusesWhatCannotBeTrusted) {
  struct Case { const char* label; const char* script; std::string text; std::chrono::milliseconds limit = 30s; };
  // The beta of 0.13.0 passes despite exiting with 1, 0.11.2 falls below the 0.11.3 minimum, and
  // the hanging script hits its 300 ms limit and reports that rustic cannot be run.
  const Case cases[] = {
      {"tested", "echo rustic v0.11.5", "accepted"},
      {"newer, with a failing exit", "echo rustic v0.13.0-beta.1; exit 1", "accepted"},
      {"too old", "echo rustic v0.11.2", "rustic 0.11.2 is too old: install 0.11.3 or newer"},
      {"no version", "echo '  rustic  '", "cannot read the rustic version from rustic"},
      {"no answer", "echo", "cannot read the rustic version: `rustic --version` printed nothing"},
      {"hangs", "exec sleep 60", "cannot run rustic", 300ms},
  };
  for (const auto& c : cases) {
    auto text = refusal(c.script, c.limit);
    EXPECT_TRUE(text.starts_with(c.text)) << c.label << ": " << text;
  }
}

TEST_F(RusticVersionCheck, TheServicesKeepTheOneStopThatTheirRusticCallsEndOn) {
  write_text_file(root / "rustic", "#!/bin/sh\necho rustic v0.11.5\n");
  fs::permissions(root / "rustic", fs::perms::owner_all);
  auto given = std::make_shared<Services>();
  auto prepared = prepare_rustic_and_profiles({.platform = &platform}, given);
  ASSERT_TRUE(prepared) << to_text(prepared.error());
  const Services& services = *prepared->services;
  // The Services handed in are the very object returned, not a copy.
  EXPECT_EQ(&services, given.get());
  EXPECT_FALSE(services.stopping());

  // A stop requested through the given pointer is seen through the returned services and their
  // stop token.
  given->request_stop();
  EXPECT_TRUE(services.stopping());
  EXPECT_TRUE(services.stop().stop_requested());
  RecordingSink sink;
  // A run after the stop fails, and the sink records one call ending with exit "interrupted".
  auto ran = services.runner->run(RusticInvocation{.profile = "home", .folder = root.path(), .args = {"snapshots"}},
                                  sink, nullptr);
  ASSERT_FALSE(ran);
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls.back().exit, "interrupted");
}

}  // namespace
}  // namespace quarrytide
