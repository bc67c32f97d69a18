/*
 * These tests check that page_link_path and route_template give matching results for each
 * RouteKind. One table gives each route its link with values filled in and its template with
 * placeholders in braces, and a set of the kinds seen makes sure the table names 32 distinct
 * kinds. A second table checks how the collection parameter is percent-encoded.
 */
#include "server/route.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quarrytide {
namespace {

TEST(Route, LinksAndTemplatesOfEveryRoute) {
  struct Case {
    Route route;
    const char* link;
    const char* route_path;
  };
  using K = RouteKind;
  // Each case fills only the fields its kind uses. The link substitutes the values with
  // percent-encoding, so "a/b" becomes a%2Fb and stays in one segment, and "home pc" becomes
  // home%20pc. The template keeps {collection}, {id} and the other names. Run appears twice to
  // show that a negative id such as -3 is written with its sign.
  const Case cases[] = {
      {{.kind = K::Collections}, "/", "/"},
      {{.kind = K::Health}, "/health", "/health"},
      {{.kind = K::Metrics}, "/metrics", "/metrics"},
      {{.kind = K::Status}, "/status", "/status"},
      {{.kind = K::Login}, "/login", "/login"},
      {{.kind = K::Logout}, "/logout", "/logout"},
      {{.kind = K::Events}, "/events", "/events"},
      {{.kind = K::Asset, .file = "htmx.min.js"}, "/assets/htmx.min.js", "/assets/{file}"},
      {{.kind = K::Setup}, "/setup", "/setup"},
      {{.kind = K::SetupNotifications}, "/setup/notifications", "/setup/notifications"},
      {{.kind = K::SetupFree}, "/setup/free", "/setup/free"},
      {{.kind = K::SetupSize}, "/setup/size", "/setup/size"},
      {{.kind = K::SetupNames}, "/setup/names", "/setup/names"},
      {{.kind = K::SetupFolder}, "/setup/folder", "/setup/folder"},
      {{.kind = K::Runs}, "/runs", "/runs"},
      {{.kind = K::Refresh}, "/refresh", "/refresh"},
      {{.kind = K::Collection, .collection = "a/b"}, "/collections/a%2Fb", "/collections/{collection}"},
      {{.kind = K::CollectionRuns, .collection = "c"}, "/collections/c/runs", "/collections/{collection}/runs"},
      {{.kind = K::NewRun, .collection = "c"}, "/collections/c/runs/new", "/collections/{collection}/runs/new"},
      {{.kind = K::Run, .collection = "home pc", .run_id = 42}, "/collections/home%20pc/runs/42",
       "/collections/{collection}/runs/{id}"},
      {{.kind = K::Run, .collection = "home pc", .run_id = -3}, "/collections/home%20pc/runs/-3",
       "/collections/{collection}/runs/{id}"},
      {{.kind = K::Step, .collection = "c", .run_id = 7, .step = 0}, "/collections/c/runs/7/steps/0",
       "/collections/{collection}/runs/{id}/steps/{step}"},
      {{.kind = K::CollectionRefresh, .collection = "c"}, "/collections/c/refresh", "/collections/{collection}/refresh"},
      {{.kind = K::CollectionFolder, .collection = "c"}, "/collections/c/folder", "/collections/{collection}/folder"},
      {{.kind = K::Failure, .collection = "c", .key = "backup:nas"}, "/collections/c/failures/backup%3Anas",
       "/collections/{collection}/failures/{key}"},
      {{.kind = K::CollectionNotifications, .collection = "c"}, "/collections/c/notifications",
       "/collections/{collection}/notifications"},
      {{.kind = K::Repo, .collection = "c", .repo = "nas"}, "/collections/c/repos/nas",
       "/collections/{collection}/repos/{repo}"},
      {{.kind = K::RepoRuns, .collection = "c", .repo = "nas"}, "/collections/c/repos/nas/runs",
       "/collections/{collection}/repos/{repo}/runs"},
      {{.kind = K::RepoRefresh, .collection = "c", .repo = "nas"}, "/collections/c/repos/nas/refresh",
       "/collections/{collection}/repos/{repo}/refresh"},
      {{.kind = K::Find, .collection = "c", .repo = "nas"}, "/collections/c/repos/nas/find",
       "/collections/{collection}/repos/{repo}/find"},
      {{.kind = K::Snapshot, .collection = "c", .repo = "nas", .snapshot = "ab12"},
       "/collections/c/repos/nas/snapshots/ab12", "/collections/{collection}/repos/{repo}/snapshots/{id}"},
      {{.kind = K::SnapshotDownload, .collection = "c", .repo = "nas", .snapshot = "ab12"},
       "/collections/c/repos/nas/snapshots/ab12/download",
       "/collections/{collection}/repos/{repo}/snapshots/{id}/download"},
      {{.kind = K::SnapshotDiff, .collection = "c", .repo = "nas", .snapshot = "ab12"},
       "/collections/c/repos/nas/snapshots/ab12/diff", "/collections/{collection}/repos/{repo}/snapshots/{id}/diff"},
  };
  // The set removes repeated kinds, so the two Run cases count once toward the 32 distinct kinds.
  std::set<RouteKind> seen;
  for (const auto& test : cases) {
    // SCOPED_TRACE labels any failure with the link of the case.
    SCOPED_TRACE(test.link);
    EXPECT_EQ(page_link_path(test.route), test.link);
    EXPECT_EQ(route_template(test.route), test.route_path);
    seen.insert(test.route.kind);
  }
  EXPECT_EQ(seen.size(), 32u);
}

TEST(Route, ParameterBytesOtherThanUnreservedOnesArePercentEncoded) {
  struct Case {
    const char* value;
    const char* encoded;
  };
  // Letters, digits and '-', '.', '_', '~' pass unchanged, so ".." stays as it is. Every other
  // byte becomes %XX: '%' gives %25, and é, two bytes in UTF-8, gives %C3%A9. An empty value
  // leaves the path ending in "/collections/".
  const Case cases[] = {
      {"a-b.c_d~e", "a-b.c_d~e"}, {"50%", "50%25"}, {"a+b", "a%2Bb"},   {"é", "%C3%A9"},
      {"..", ".."},               {"a?b#c", "a%3Fb%23c"}, {"\t", "%09"}, {"", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.value);
    EXPECT_EQ(page_link_path({.kind = RouteKind::Collection, .collection = test.value}),
              std::string("/collections/") + test.encoded);
  }
}

}  // namespace
}  // namespace quarrytide
