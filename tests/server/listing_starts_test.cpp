// The server's listings: at the start and after a reload only the collections never listed are
// listed, each on a thread of the server's; a thread that cannot start leaves nothing listed; a
// web refresh lists what its target names.
#include "server/listing_starts.hpp"

#include <gtest/gtest.h>

#include "server/reload_profiles.hpp"
#include "server/server_fixture.hpp"
#include "state/inventory.hpp"
#include "support/captured_streams.hpp"

namespace quarrytide {
namespace {

struct ListingStarts : ServerFixture {
  ListingStarts() {
    ProfileModel photos = engine_profile("photos", {}, true);
    photos.sources = {BackupSource{}};
    configuration.profiles.emplace(photos.name, photos);
    configuration.profile_names.push_back(photos.name);
    share_configuration();
  }
  std::vector<std::string> listed(const std::string& collection) {
    std::vector<std::string> names;
    for (const char* name : {"home", "a", "b", "x", "photos"}) {
      if (server.listing_in_progress.contains(collection, name)) names.emplace_back(name);
    }
    return names;
  }
};

TEST_F(ListingStarts, OnlyCollectionsWhosePrimaryWasNeverListedAreListed) {
  start_missing_listings(server);
  EXPECT_EQ(bodies.size(), 2u);
  EXPECT_EQ(listed("home"), (std::vector<std::string>{"home", "a", "b"}));
  EXPECT_EQ(listed("photos"), std::vector<std::string>{"photos"});
  // Asked again while the jobs have not run: nothing more starts.
  start_missing_listings(server);
  EXPECT_EQ(bodies.size(), 2u);
  bodies.clear();
  EXPECT_EQ(listed("home"), std::vector<std::string>{}) << "a job dropped unrun lists nothing";

  // A failed listing counts as one. The reload asks as well.
  ASSERT_TRUE(save_inventory(*configuration.services->store, "home", "home", Inventory{now, std::unexpected("offline"), false}));
  WatchState watch;
  CapturedStreams streams;
  reload_profiles(server, watch, [&]() -> std::expected<Configuration, ConfigurationError> { return configuration; });
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_EQ(listed("home"), std::vector<std::string>{});
  EXPECT_EQ(listed("photos"), std::vector<std::string>{"photos"});
}

TEST_F(ListingStarts, AThreadThatCannotStartLeavesNothingListed) {
  thread_error = std::make_error_code(std::errc::resource_unavailable_try_again);
  start_listing(server, "home", {"home", "a"});
  EXPECT_EQ(listed("home"), std::vector<std::string>{});
  EXPECT_GT(server.changes.current().per_collection.count("home"), 0u);
}

TEST_F(ListingStarts, ARefreshListsWhatItsTargetNamesOnceAtATime) {
  using Scope = SelectionScope;
  ASSERT_TRUE(list_selected_repositories(server, Scope{Scope::OneRepository{"home", "a"}}));
  EXPECT_EQ(listed("home"), std::vector<std::string>{"a"});
  ASSERT_TRUE(list_selected_repositories(server, Scope{Scope::WholeCollection{"home"}}));
  EXPECT_EQ(listed("home"), (std::vector<std::string>{"home", "a", "b"}));
  ASSERT_TRUE(list_selected_repositories(server, Scope{Scope::All{}}));
  EXPECT_EQ(listed("photos"), std::vector<std::string>{"photos"});
  // No repository is in two jobs, and home's last ask found all of it being listed: three jobs.
  EXPECT_EQ(bodies.size(), 3u);

  bodies.clear();
  const auto unknown = list_selected_repositories(server, Scope{Scope::WholeCollection{"nope"}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(to_text(unknown.error()).find("nope is not a collection"), std::string::npos) << to_text(unknown.error());
  EXPECT_FALSE(list_selected_repositories(server, Scope{Scope::OneRepository{"home", "photos"}}));
  EXPECT_TRUE(bodies.empty());
}

}  // namespace
}  // namespace quarrytide
