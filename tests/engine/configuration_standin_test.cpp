// Loads profiles through the rustic stand-in, as a command does before its work.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/collection.hpp"
#include "engine/configuration.hpp"
#include "engine/requests.hpp"
#include "engine/selection.hpp"
#include "support/fake_platform.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary root, with HOME, XDG_CONFIG_HOME and the executable's etc and
// state folders all inside it. QUARRYTIDE_RUSTIC_BIN names the executable built as
// RUSTIC_STANDIN_EXE, and the process works in root/work until the destructor returns to the
// earlier folder. The five profiles make home the one collection with home-usb as its copy target,
// leave spare unused, and report docs and broken as problems.
struct StandinProfiles : testing::Test {
  StandinProfiles() {
    // Sets English so that the error texts compared below match.
    environment.set("LANGUAGE", "en");
    environment.set("QUARRYTIDE_RUSTIC_BIN", RUSTIC_STANDIN_EXE);
    environment.set("HOME", (root / "home").string());
    environment.set("XDG_CONFIG_HOME", (root / "config").string());
    environment.set("RUSTIC_STANDIN_ETC_DIR", (root / "etc").string());
    environment.set("RUSTIC_STANDIN_STATE_DIR", (root / "state").string());
    platform.home = root / "home";
    platform.user_config = root / "config";
    fs::create_directories(root / "work");
    // The working directory is shared by the whole process. saved is a member initialized before
    // this body runs, so it holds the earlier directory for the destructor.
    fs::current_path(root / "work");

    // home has a password, one backup source and a [copy] table naming home-usb, which the first
    // test expects as its single target.
    write_text_file(user / "home.toml", "[repository]\nrepository = \"" + (root / "repo-home").string() +
                                            "\"\npassword = \"secret\"\n\n[[backup.snapshots]]\nsources = [\"" +
                                            (root / "src").string() + "\"]\n\n[copy]\ntargets = [\"home-usb\"]\n");
    write_text_file(user / "home-usb.toml", "[repository]\nrepository = \"" + (root / "repo-usb").string() + "\"\n");
    write_text_file(user / "spare.toml", "[repository]\nrepository = \"" + (root / "repo-spare").string() + "\"\n");
    // A dry-run set in [global] still loads, but it is reported as a problem because its backups
    // would save nothing.
    write_text_file(user / "docs.toml", "[global]\ndry-run = true\n\n[repository]\nrepository = \"/r\"\n");
    // rustic does not know a [tool] table, so this profile fails to load and is listed under its
    // name with rustic's error.
    write_text_file(user / "broken.toml", "[tool]\nname = \"not rustic\"\n");
  }
  ~StandinProfiles() override { fs::current_path(saved); }

  std::expected<Configuration, ConfigurationError> prepare(ProfileSelection selection = {}) {
    // Passes a one-minute stall timeout, the given selection and the fake platform, and leaves the
    // second argument null.
    return prepare_rustic_and_profiles({.stall_timeout = std::chrono::minutes(1), .selection = std::move(selection),
                                        .platform = &platform},
                                       nullptr);
  }

  // Folds loading and scope selection into one string that a test can compare: a load failure with
  // a prefix, the selection's error text, or "no error".
  std::string scopes_error(ProfileSelection selection) {
    auto configuration = prepare(std::move(selection));
    if (!configuration) return "load failed: " + to_text(configuration.error());
    auto scopes = selection_scopes(*configuration);
    return scopes ? "no error" : to_text(scopes.error());
  }

  ScopedEnvironment environment;
  TemporaryFolder root;
  fs::path user = root / "config/rustic";
  fs::path saved = fs::current_path();
  FakePlatform platform;
};

TEST_F(StandinProfiles, CollectionsProblemsAndSelectionErrors) {
  auto configuration = prepare();
  ASSERT_TRUE(configuration) << to_text(configuration.error());

  auto collections = list_collections(*configuration);
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0].name(), "home");
  EXPECT_EQ(collections[0].label, "home");
  ASSERT_EQ(collections[0].targets.size(), 1u);
  EXPECT_EQ(collections[0].targets[0]->name, "home-usb");
  EXPECT_TRUE(collections[0].primary().has_password());
  // spare loads, but it is neither a collection nor the target of one.
  EXPECT_EQ(profile_kind(*configuration, configuration->profiles.at("spare")), ProfileKind::Unused);

  // broken's load failure comes first, then docs' dry-run warning.
  ASSERT_EQ(configuration->problems.size(), 2u);
  EXPECT_EQ(configuration->problems[0].name, "broken");
  EXPECT_NE(configuration->problems[0].error.find("unknown field `tool`"), std::string::npos)
      << configuration->problems[0].error;
  EXPECT_EQ(configuration->problems[1],
            (ProfileProblem{"docs", "it sets dry-run = true, so its backups save nothing: remove dry-run from the profile"}));

  testing::internal::CaptureStdout();
  // Returns the number of problems and prints each one on stdout as "name: error".
  EXPECT_EQ(log_configuration_warnings(*configuration), 2);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "docs: it sets dry-run = true, so its backups save nothing: remove dry-run from the profile\n"),
            std::string::npos);

  // An unknown collection is reported together with the list of real ones. spare exists as a
  // profile but belongs to no collection, and home-usb is accepted because it is home's target.
  EXPECT_EQ(scopes_error({.collections = {"nobody"}}), "nobody is not a collection. The collections are: home");
  EXPECT_EQ(scopes_error({.repositories = {"spare"}}), "spare is not a repository of any collection");
  EXPECT_EQ(scopes_error({.repositories = {"home-usb"}}), "no error");

  // A backup is refused for a single-repository scope, even when that repository is the
  // collection's own primary.
  auto backup = resolve_request_targets(*configuration, {SelectionScope::OneRepository{"home", "home"}},
                                        RunKind::Backup, {});
  ASSERT_FALSE(backup);
  EXPECT_EQ(to_text(backup.error()), "a backup applies to a whole collection, not to one repository");
}

// rustic's profile keys are plural, and it runs the backup entries in a fixed order; the program
// reads the entries in the order show-config gives them, which is the order of the backup's
// summary lines.
TEST_F(StandinProfiles, ProfilesAsRusticReadsThem) {
  const fs::path a = root / "src" / "a", b = root / "src" / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  // Writes three backup entries, b first, then a twice under two labels; the plural filter and
  // keep keys are all accepted.
  write_text_file(user / "plural.toml",
                  "[repository]\nrepository = \"" + (root / "repo-plural").string() +
                      "\"\npassword = \"pw\"\n\n[snapshot-filter]\nfilter-hosts = [\"pc\"]\nfilter-labels = [\"l\"]\n\n"
                      "[forget]\nkeep-ids = [\"0a1b2c3d\"]\n\n[[backup.snapshots]]\nsources = [\"" + b.string() +
                      "\"]\n\n[[backup.snapshots]]\nsources = [\"" + a.string() + "\"]\nlabel = \"first\"\n\n"
                      "[[backup.snapshots]]\nsources = [\"" + a.string() + "\"]\nlabel = \"repeated\"\n");
  // rustic rejects the singular keep-id, so this profile is left out of profiles and appears only
  // as a problem.
  write_text_file(user / "singular.toml", "[repository]\nrepository = \"" + (root / "repo-singular").string() +
                                              "\"\n\n[forget]\nkeep-id = [\"0a1b2c3d\"]\n");
  auto configuration = prepare();
  ASSERT_TRUE(configuration) << to_text(configuration.error());

  ASSERT_TRUE(configuration->profiles.contains("plural"));
  const auto& plural = configuration->profiles.at("plural");
  EXPECT_TRUE(plural.has_keep_rule);
  ASSERT_EQ(plural.sources.size(), 2u) << "an entry equal to an earlier one in name and sources is dropped";
  EXPECT_EQ(plural.sources[0].sources, std::vector<std::string>{a.string()});
  // Two entries remain, with a before b: the order follows what rustic reports rather than the
  // file, and one of the two a entries is gone.
  EXPECT_EQ(plural.sources[1].sources, std::vector<std::string>{b.string()});

  EXPECT_FALSE(configuration->profiles.contains("singular"));
  auto problem = std::find_if(configuration->problems.begin(), configuration->problems.end(),
                              [](const ProfileProblem& p) { return p.name == "singular"; });
  ASSERT_NE(problem, configuration->problems.end());
  EXPECT_NE(problem->error.find("unknown field `keep-id`, expected one of "), std::string::npos) << problem->error;
}

}  // namespace
}  // namespace quarrytide
