#include "profiles/selection.hpp"

#include <gtest/gtest.h>

#include "profiles/selection_fixture.hpp"
#include "support/scoped_working_folder.hpp"
#include "support/temporary_folder.hpp"

namespace quarrytide {
namespace {

namespace fs = std::filesystem;

TEST_F(Selection, ScopesOfTheSelection) {
  using Scope = SelectionScope;
  struct Case { const char* label; ProfileSelection selection; std::vector<Scope> scopes; };
  const Case cases[] = {
      {"nothing selected", {}, {{Scope::All{}}}},
      {"a collection", {.collections = {"work"}}, {{Scope::WholeCollection{"work"}}}},
      {"a target of two", {.repositories = {"usb"}},
       {{Scope::OneRepository{"home", "usb"}}, {Scope::OneRepository{"work", "usb"}}}},
      {"a target of a named collection", {.collections = {"work"}, .repositories = {"usb"}},
       {{Scope::OneRepository{"work", "usb"}}}},
      {"a collection and another's primary", {.collections = {"work"}, .repositories = {"home"}},
       {{Scope::WholeCollection{"work"}}, {Scope::OneRepository{"home", "home"}}}},
      {"two collections, one narrowed", {.collections = {"work", "home"}, .repositories = {"work"}},
       {{Scope::WholeCollection{"home"}}, {Scope::OneRepository{"work", "work"}}}},
  };
  for (const auto& c : cases) {
    configuration.selection = c.selection;
    auto scopes = selection_scopes(configuration);
    ASSERT_TRUE(scopes) << c.label << ": " << to_text(scopes.error());
    EXPECT_EQ(*scopes, c.scopes) << c.label;
  }
}

TEST_F(Selection, RepositoriesPickTheirCollections) {
  const auto collections = list_collections(configuration);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(collections_of_repository(collections, "usb", {}), (Pairs{{"home", "usb"}, {"work", "usb"}}));
  EXPECT_EQ(collections_of_repository(collections, "usb", {"work"}), (Pairs{{"work", "usb"}}));
  EXPECT_EQ(collections_of_repository(collections, "home", {"work"}), Pairs{}) << "only the named collections";
  EXPECT_EQ(whole_collection_selections({"work", "home"}, collections, {"usb"}), std::vector<std::string>{});
  EXPECT_EQ(whole_collection_selections({"work", "home"}, collections, {"home"}), std::vector<std::string>{"work"});

  auto profiles = select_profile_in_collections(collections, "usb");
  ASSERT_TRUE(profiles);
  EXPECT_EQ((*profiles)[1].repository, &configuration.profiles.at("usb"));
  auto without = select_profile_in_collections(collections, std::nullopt);
  ASSERT_TRUE(without);
  EXPECT_EQ((*without)[0].repository, nullptr);
  auto refused = select_profile_in_collections(collections, "home");
  ASSERT_FALSE(refused) << "work has no profile home";
  EXPECT_EQ(to_text(refused.error()), "home is not a repository of work");
}

TEST_F(Selection, ErrorsNameWhatExists) {
  EXPECT_EQ(scopes_error({.collections = {"nobody"}}), "nobody is not a collection. The collections are: home, work");
  EXPECT_EQ(scopes_error({.repositories = {"spare"}}), "spare is not a repository of any collection");
  EXPECT_EQ(scopes_error({.repositories = {"cloud"}}), "cloud is not a repository of any collection")
      << "a target that is not loaded is no repository";

  // A profile that loaded but is no collection says why, whatever else is loaded.
  configuration.profiles.emplace("empty", ProfileModel{.name = "empty", .location = "/r/e", .sources_missing = true});
  configuration.profiles.emplace("loose", ProfileModel{.name = "loose", .sources = {BackupSource{}}});
  configuration.problems.push_back({"broken", "rustic refused it"});
  struct Case { const char* name; const char* error; };
  const Case cases[] = {
      {"empty", "profile empty cannot be used: its [[backup.snapshots]] list no sources. Add the paths to back up"},
      {"spare", "profile spare cannot be used: it has no [[backup.snapshots]]. Add one with the sources to back up"},
      {"loose", "profile loose cannot be used: it names no repository. Add a [repository] with the location of the "
                "repository"},
      {"broken", "profile broken cannot be used: rustic refused it"},
      {"usb", "usb is a copy target of home, work, not a collection: use `-c home` for the collection, or `-r usb` "
              "for this repository alone"},
  };
  for (const auto& c : cases) EXPECT_EQ(scopes_error({.collections = {c.name}}), c.error) << c.name;

  configuration.selection = {};
  auto other = select_collections(configuration, {SelectionScope::OneRepository{"home", "spare"}});
  ASSERT_FALSE(other);
  EXPECT_EQ(to_text(other.error()), "spare is not a repository of home");

  std::erase_if(configuration.profiles, [](const auto& entry) { return entry.second.is_collection(); });
  EXPECT_EQ(scopes_error({.collections = {"empty"}}), cases[0].error) << "the only profile";
}

TEST_F(Selection, NoCollectionsAtAllNamesTheFoldersToAddProfilesTo) {
  TemporaryFolder root;
  platform.home = root / "home";
  platform.user_config = root / "config";
  std::erase_if(configuration.profiles, [](const auto& entry) { return entry.second.is_collection(); });
  const ScopedWorkingFolder inside(root.path());
  EXPECT_EQ(scopes_error({.collections = {"home"}}),
            "no collections yet. Run `quarrytide serve --open` to create one. Or add rustic profiles with "
            "[[backup.snapshots]] to one of these folders: " +
                (root / "config/rustic").string() + " or current folder");
}

TEST_F(Selection, CollectionsFindTheirTargets) {
  auto all = select_collections(configuration, {SelectionScope::All{}});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  const auto& work = (*all)[1].collection;
  EXPECT_EQ(work.name(), "work");
  ASSERT_EQ(work.targets.size(), 1u);
  EXPECT_EQ(work.targets[0]->name, "usb");
  EXPECT_EQ(work.missing_targets, std::vector<std::string>{"cloud"});

  auto one = select_collections(configuration, {SelectionScope::OneRepository{"work", "usb"}});
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].repository, &configuration.profiles.at("usb"));

  configuration.selection = {.collections = {"home"}};
  EXPECT_EQ(list_collections(configuration).size(), 1u);
  EXPECT_FALSE(find_collection(configuration, "work")) << "outside the selection";
  EXPECT_EQ(collection_label(configuration, "work"), "work");
}

TEST_F(Selection, KindsOfProfile) {
  configuration.profiles.emplace("empty", ProfileModel{.name = "empty", .location = "/r/e", .sources_missing = true});
  configuration.profiles.at("usb").use_profiles = {"spare"};
  struct Case { const char* name; ProfileKind kind; };
  const Case cases[] = {{"home", ProfileKind::BackupProfile}, {"usb", ProfileKind::CopyTarget},
                        {"common", ProfileKind::Inherited},   {"spare", ProfileKind::Inherited},
                        {"empty", ProfileKind::Invalid}};
  for (const auto& c : cases) EXPECT_EQ(profile_kind(configuration, configuration.profiles.at(c.name)), c.kind) << c.name;
  configuration.profiles.at("usb").use_profiles.clear();
  EXPECT_EQ(profile_kind(configuration, configuration.profiles.at("spare")), ProfileKind::Unused);
}

TEST_F(Selection, CollectionsThatShareNotificationAddresses) {
  configuration.profiles.emplace("other", collection_profile("other", {}));
  configuration.profiles.at("other").env["QUARRYTIDE_NOTIFY_URLS"] = "ntfy://t";
  configuration.profiles.at("home").env["QUARRYTIDE_NOTIFY_URLS"] = "ntfy://t";
  auto same = collection_notify_urls(configuration, "home", "ntfy://t");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].name(), "other");
  auto unset = collection_notify_urls(configuration, "home", std::nullopt);
  ASSERT_EQ(unset.size(), 1u);
  EXPECT_EQ(unset[0].name(), "work");
}

}  // namespace
}  // namespace quarrytide
