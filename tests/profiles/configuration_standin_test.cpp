// Loads profiles through the rustic stand-in, as a command does before its work.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "profiles/selection.hpp"
#include "profiles/standin_profiles_fixture.hpp"

namespace quarrytide {
namespace {


TEST_F(StandinProfiles, CollectionsProblemsAndSelectionErrors) {
  // prepare returns an expected; when it fails, to_text turns the error into the message printed
  // with the assertion.
  auto configuration = prepare();
  ASSERT_TRUE(configuration) << to_text(configuration.error());

  // The only collection is home, with home-usb as its one copy target, and its primary profile
  // carries a password.
  auto collections = list_collections(*configuration);
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0].name(), "home");
  EXPECT_EQ(collections[0].label, "home");
  ASSERT_EQ(collections[0].targets.size(), 1u);
  EXPECT_EQ(collections[0].targets[0]->name, "home-usb");
  EXPECT_TRUE(collections[0].primary().has_password());
  // spare is no collection's target, so it is classed as Unused rather than as a problem.
  EXPECT_EQ(profile_kind(*configuration, configuration->profiles.at("spare")), ProfileKind::Unused);

  // Problems keep file order: broken, whose settings name a field rustic rejects, comes before
  // docs, whose dry-run setting is refused.
  ASSERT_EQ(configuration->problems.size(), 2u);
  EXPECT_EQ(configuration->problems[0].name, "broken");
  EXPECT_NE(configuration->problems[0].error.find("unknown field `tool`"), std::string::npos)
      << configuration->problems[0].error;
  EXPECT_EQ(configuration->problems[1],
            (ProfileProblem{"docs", "it sets dry-run = true, so its backups save nothing: remove dry-run from the profile"}));

  testing::internal::CaptureStdout();
  // The returned count is checked, and the docs message must appear somewhere in what is printed.
  EXPECT_EQ(log_configuration_warnings(*configuration), 2);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "docs: it sets dry-run = true, so its backups save nothing: remove dry-run from the profile\n"),
            std::string::npos);

  // An unknown collection name gets a message listing the known collections, while a known
  // repository yields the text "no error".
  EXPECT_EQ(scopes_error({.collections = {"nobody"}}), "nobody is not a collection. The collections are: home");
  EXPECT_EQ(scopes_error({.repositories = {"spare"}}), "spare is not a repository of any collection");
  EXPECT_EQ(scopes_error({.repositories = {"home-usb"}}), "no error");
}

// rustic's profile keys are plural, and it runs the backup entries in a fixed order; the program
// reads the entries in the order show-config gives them, which is the order of the backup's
// summary lines.
TEST_F(StandinProfiles, ProfilesAsRusticReadsThem) {
  const std::filesystem::path a = root / "src" / "a", b = root / "src" / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  // The plural keys filter-hosts, filter-labels and keep-ids are accepted, and the three backup
  // entries are written as b, then a labelled first, then a labelled repeated.
  write_text_file(user / "plural.toml",
                  "[repository]\nrepository = \"" + (root / "repo-plural").string() +
                      "\"\npassword = \"pw\"\n\n[snapshot-filter]\nfilter-hosts = [\"pc\"]\nfilter-labels = [\"l\"]\n\n"
                      "[forget]\nkeep-ids = [\"0a1b2c3d\"]\n\n[[backup.snapshots]]\nsources = [\"" + b.string() +
                      "\"]\n\n[[backup.snapshots]]\nsources = [\"" + a.string() + "\"]\nlabel = \"first\"\n\n"
                      "[[backup.snapshots]]\nsources = [\"" + a.string() + "\"]\nlabel = \"repeated\"\n");
  // keep-id is the singular spelling, which rustic rejects as an unknown field.
  write_text_file(user / "singular.toml", "[repository]\nrepository = \"" + (root / "repo-singular").string() +
                                              "\"\n\n[forget]\nkeep-id = [\"0a1b2c3d\"]\n");
  auto configuration = prepare();
  ASSERT_TRUE(configuration) << to_text(configuration.error());

  ASSERT_TRUE(configuration->profiles.contains("plural"));
  const auto& plural = configuration->profiles.at("plural");
  // keep-ids alone is enough to count as a keep rule.
  EXPECT_TRUE(plural.has_keep_rule);
  // Written as b, a, a, the entries come back as a then b, in show-config's order, with one of the
  // two a entries gone.
  ASSERT_EQ(plural.sources.size(), 2u) << "an entry equal to an earlier one in name and sources is dropped";
  EXPECT_EQ(plural.sources[0].sources, std::vector<std::string>{a.string()});
  EXPECT_EQ(plural.sources[1].sources, std::vector<std::string>{b.string()});

  // A profile whose settings fail never enters profiles; it survives only as a problem under its
  // name.
  EXPECT_FALSE(configuration->profiles.contains("singular"));
  auto problem = std::find_if(configuration->problems.begin(), configuration->problems.end(),
                              [](const ProfileProblem& p) { return p.name == "singular"; });
  ASSERT_NE(problem, configuration->problems.end());
  EXPECT_NE(problem->error.find("unknown field `keep-id`, expected one of "), std::string::npos) << problem->error;
}

}  // namespace
}  // namespace quarrytide
