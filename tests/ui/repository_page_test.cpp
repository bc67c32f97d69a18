// The repository page: its snapshots newest first from the stored listing, a listing started
// when none is stored, the failure of the last listing, and not found for a repository that is
// not the collection's.
#include "ui/repository_page.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <regex>

#include "health/health_fixture.hpp"
#include "server/server_context.hpp"
#include "state/inventory.hpp"
#include "state/state_caches.hpp"
#include "support/test_router.hpp"
#include "ui/events_page.hpp"
#include "ui/page_checks.hpp"
#include "ui/page_routes.hpp"
#include "web/in_process_exchange.hpp"
#include "web/router.hpp"

namespace quarrytide {
namespace {

// Every snapshot has two paths and the host nas; without a summary, the file and byte counts
// render as 0.
Snapshot snapshot(std::string id, Timestamp time, bool summary = true) {
  Snapshot made{.id = {std::move(id)}, .time = time, .paths = {"/srv/a", "/srv/b"}, .hostname = "nas"};
  if (summary) made.summary = Summary{.total_files_processed = 12, .total_bytes_processed = 2048, .data_added_packed = 1024};
  return made;
}

// Collection "home" with its copy target "usb", and "photos"; listings only counted, never run.
struct RepositoryPageTest : HealthFixture {
  RepositoryPageTest() {
    add_profile("photos", {});
    // A shared_ptr with a deleter that does nothing: the server reads the fixture's configuration
    // without owning it, so the fixture must outlive the server.
    server->configuration = std::shared_ptr<const Configuration>(&configuration, [](const Configuration*) {});
    // Listing threads are captured and never run, so each captured body counts as one listing
    // started, and its in-progress mark stays set.
    server->start_thread = [this](std::function<void()> body) {
      bodies.push_back(std::move(body));
      return std::error_code();
    };
  }

  // A router is built for each request from the page bindings, with an admin guard that lets
  // everything pass, and the request is exchanged in process.
  WebResponse ask(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    const auto router = make_test_router(page_route_bindings(server), {.admin_guard = pass_through});
    return exchange_in_process(*router, "GET", target, std::move(headers));
  }

  // Every page must answer 200, parse as HTML5 without error and carry no inline code; the body is
  // returned for the test's own checks.
  std::string page(const std::string& target) {
    const WebResponse answer = ask(target);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(html5_parse_error(answer.body), "");
    EXPECT_EQ(inline_code_in(answer.body), "");
    return answer.body;
  }

  // Stores an inventory of home at at(0); an unexpected string stands for a failed listing.
  void store(const std::string& repo, std::expected<RepoInfo, std::string> listing) {
    ASSERT_TRUE(save_inventory(*configuration.services->store, "home", repo, Inventory{at(0), std::move(listing), false}));
  }

  std::shared_ptr<ServerContext> server = std::make_shared<ServerContext>();
  std::vector<std::function<void()>> bodies;
};

TEST_F(RepositoryPageTest, ANeverListedRepositoryShowsTheSpinnerAndIsListedOnce) {
  const std::string body = page("/collections/home/repos/usb");
  EXPECT_TRUE(has(body, "<title>usb | home | Quarrytide</title>"));
  EXPECT_TRUE(has(body, "<span class=\"spinner\" title=\"listing\"></span>"));
  EXPECT_FALSE(has(body, "<table"));
  EXPECT_FALSE(has(body, "No snapshot of"));
  // One listing is started, for usb, and marked in progress; home's own repository gets none.
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(server->listing_in_progress.contains("home", "usb"));
  EXPECT_FALSE(server->listing_in_progress.contains("home", "home"));
  // While it runs, another load starts nothing more.
  page("/collections/home/repos/usb");
  EXPECT_EQ(bodies.size(), 1u);
}

TEST_F(RepositoryPageTest, ListsTheSnapshotsNewestFirstWithTheirLinks) {
  RepoInfo info;
  // Two snapshots share at(60); the expected order keeps the stored order for that tie, aaaaaaaa11
  // before cccc.
  info.snapshots = {snapshot("aaaaaaaa11", at(60)), snapshot("bbbbbbbb22", at(120), false), snapshot("cccc", at(60)),
                    snapshot("dddddddd44", at(30))};
  store("usb", info);
  const std::string body = page("/collections/home/repos/usb");
  const std::regex row_id(R"re(<td class="nowrap"><a class="strong" href="/collections/home/repos/usb/snapshots/(\w+)">)re");
  std::vector<std::string> order;
  for (std::sregex_iterator it(body.begin(), body.end(), row_id), end; it != end; ++it) order.push_back((*it)[1]);
  EXPECT_EQ(order, (std::vector<std::string>{"bbbbbbbb22", "aaaaaaaa11", "cccc", "dddddddd44"}));
  // Ids are shown cut to eight characters, so bbbbbbbb22 appears as bbbbbbbb.
  EXPECT_TRUE(has(body, "<code>bbbbbbbb</code>"));
  EXPECT_TRUE(has(body, "<code>cccc</code>"));  // short ids whole
  EXPECT_TRUE(has(body, "title=\"/srv/a, /srv/b\""));
  // Without a summary: no files, no bytes.
  EXPECT_TRUE(has(body, "<td class=\"right num wide\">0</td><td class=\"right num nowrap wide\"><data value=\"0\">"));
  EXPECT_TRUE(has(body, "<data value=\"2048\">"));
  // The query inside hx-get is HTML-escaped, and the test expects both the named and the numeric
  // form of the ampersand.
  EXPECT_TRUE(has(body,
                  "hx-get=\"/collections/home/runs/new?kind=restore&amp;repo=usb&#38;snapshot=bbbbbbbb22\" "
                  "hx-target=\"#dialog\""));
  EXPECT_TRUE(has(body, "href=\"/collections/home/repos/usb/snapshots/bbbbbbbb22/download\""));
  EXPECT_FALSE(has(body, "spinner"));
  // The listing is already stored, so no listing thread starts.
  EXPECT_TRUE(bodies.empty());
  EXPECT_TRUE(has(body, "<nav class=\"crumbs\"><a href=\"/\">Collections</a><span>/</span><a href=\"/collections/home\">home</a>"));

  // The event stream renders the same content.
  const auto rendered = render_page_for_events(*server, LiveQuery{.collection = "home", .repo = "usb"}, false, "");
  ASSERT_TRUE(std::holds_alternative<events_page::Content>(rendered));
  // The streamed content must appear whole inside the page body.
  EXPECT_TRUE(has(body, std::get<events_page::Content>(rendered).html));
  // A repository that is gone: the page is told so, with the way back to the overview.
  const auto gone = render_page_for_events(*server, LiveQuery{.collection = "home", .repo = "photos"}, false, "/b");
  ASSERT_TRUE(std::holds_alternative<events_page::Gone>(gone));
  EXPECT_TRUE(has(std::get<events_page::Gone>(gone).html, "<p class=\"muted\">Repository not found</p>"));
  EXPECT_TRUE(has(std::get<events_page::Gone>(gone).html, "<a class=\"btn\" href=\"/b/\">"));
}

TEST_F(RepositoryPageTest, AFailedListingShowsItsErrorAndAnEmptyOneTheHint) {
  // The error text is escaped on the page, so < and > become numeric references.
  store("usb", std::unexpected(std::string("offline <now>")));
  std::string body = page("/collections/home/repos/usb");
  EXPECT_TRUE(has(body, "<div class=\"notice failure\">offline &#60;now&#62;</div>"));
  EXPECT_FALSE(has(body, "spinner"));
  EXPECT_FALSE(has(body, "No snapshot of"));
  EXPECT_TRUE(bodies.empty());

  // An empty successful listing shows the no-snapshot hint instead of an error.
  store("usb", RepoInfo{});
  body = page("/collections/home/repos/usb");
  EXPECT_TRUE(has(body, "<p class=\"muted\">No snapshot of home here</p>"));
}

TEST_F(RepositoryPageTest, ARepositoryOfAnotherCollectionIsNotFound) {
  // A repository that is not the collection's and a collection that does not exist both get the
  // same plain 404 body, and neither starts a listing.
  for (const char* target : {"/collections/home/repos/photos", "/collections/nope/repos/home"}) {
    const WebResponse answer = ask(target);
    EXPECT_EQ(answer.status, 404u) << target;
    EXPECT_EQ(answer.body, "repository not found\n");
  }
  EXPECT_TRUE(bodies.empty());
}

TEST_F(RepositoryPageTest, AHundredThousandSnapshotsShowTheNewestThousandParsedOnce) {
  RepoInfo info;
  info.snapshots.reserve(100'000);
  // Each id is its index in eight hex digits, and times rise with the index, so the highest index
  // is the newest.
  for (int i = 0; i < 100'000; ++i) info.snapshots.push_back(snapshot(fmt::format("{:08x}", i), at(i)));
  store("home", info);
  // The parse count before any page; two loads of the same inventory must add exactly one parse,
  // so the second load is served from the cache.
  const auto parses = configuration.services->store->caches->inventories.parses();
  const std::string first = page("/collections/home/repos/home");
  page("/collections/home/repos/home");
  EXPECT_EQ(configuration.services->store->caches->inventories.parses(), parses + 1);
  // Only the newest 1000 of the 100,000 rows show, with a link to from=1000 for the rest.
  EXPECT_EQ(count(first, "<tr><td class=\"nowrap\"><a class=\"strong\""), 1000u);
  EXPECT_TRUE(has(first, "<code>0001869f</code>"));  // the newest, 99,999
  EXPECT_FALSE(has(first, "<code>00015f8f</code>"));  // 89,999: not among them
  EXPECT_TRUE(has(first, "<p class=\"muted\">99000 more rows not shown <a href=\"?from=1000\">"));

  // The next thousand, the newest first, on a page whose event stream keeps its row window.
  const std::string second = page("/collections/home/repos/home?from=1000");
  EXPECT_EQ(count(second, "<tr><td class=\"nowrap\"><a class=\"strong\""), 1000u);
  EXPECT_LT(second.find("<code>000182b7</code>"), second.find("<code>000182b6</code>"));  // 98,999 first
  EXPECT_FALSE(has(second, "<code>000182b8</code>"));
  EXPECT_TRUE(has(second, "<code>00017ed0</code>"));  // 98,000: the page's last
  EXPECT_FALSE(has(second, "<code>00017ecf</code>"));
  EXPECT_TRUE(has(second, "98000 more rows not shown <a href=\"?from=2000\">"));
  EXPECT_TRUE(has(second, "&amp;repo=home&amp;from=1000\""));
  const auto streamed =
      render_page_for_events(*server, LiveQuery{.collection = "home", .repo = "home", .from = 1000}, false, "");
  ASSERT_TRUE(std::holds_alternative<events_page::Content>(streamed));
  EXPECT_TRUE(has(second, std::get<events_page::Content>(streamed).html));
  // The last page has no link on; a bad "from" is refused.
  const std::string last = page("/collections/home/repos/home?from=99500");
  EXPECT_EQ(count(last, "<tr><td class=\"nowrap\"><a class=\"strong\""), 500u);
  EXPECT_TRUE(has(last, "<code>00000000</code>"));
  EXPECT_FALSE(has(last, "more rows not shown"));
  EXPECT_EQ(ask("/collections/home/repos/home?from=x").status, 400u);
}

TEST_F(RepositoryPageTest, TheRestoreDialogOfASnapshotShowsItsPaths) {
  RepoInfo info;
  info.snapshots = {snapshot("bbbbbbbb22", at(120))};
  store("usb", info);
  // With hx-request, the test-restore kind answers only the form, not a whole page.
  const WebResponse answer = ask("/collections/home/runs/new?kind=test-restore&repo=usb&snapshot=bbbbbbbb22",
                                 {{"hx-request", "true"}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const std::string& body = answer.body;
  EXPECT_TRUE(body.starts_with("<form method=\"post\" action=\"/collections/home/runs\"")) << body;
  EXPECT_EQ(html5_parse_error("<!DOCTYPE html><title>t</title>" + body), "");
  // test-restore is posted as kind restore with the true option checked; the plain restore below
  // leaves it unchecked.
  EXPECT_TRUE(has(body, "<input type=\"hidden\" name=\"kind\" value=\"restore\">"));
  EXPECT_TRUE(has(body, "value=\"true\" checked>"));
  EXPECT_TRUE(has(body, "<span><b>usb</b>, snapshot <code>bbbbbbbb</code>"));
  // The snapshot's paths are listed and the path field starts empty; with a snapshot chosen, there
  // is neither a repository select nor a restore-at time.
  EXPECT_TRUE(has(body, "<div><code>/srv/a</code></div><div><code>/srv/b</code></div><input type=\"hidden\" name=\"path\" value=\"\">"));
  EXPECT_FALSE(has(body, "restore-at"));
  EXPECT_FALSE(has(body, "<select name=\"repo\""));

  // Without a snapshot: every repository, the sources to pick from, the time; no dry run.
  const WebResponse plain = ask("/collections/home/runs/new?kind=restore&repo=usb", {{"hx-request", "true"}});
  // Without a snapshot, the repository from the query is preselected among home and usb.
  EXPECT_TRUE(has(plain.body, "<option value=\"home\">home</option><option value=\"usb\" selected>usb</option>"));
  EXPECT_TRUE(has(plain.body, "<option value=\"0\">"));
  EXPECT_TRUE(has(plain.body, "id=\"restore-at\""));
  EXPECT_TRUE(has(plain.body, "value=\"true\"></span>"));

  // A browser's navigation gets the dialog in a whole page.
  const std::string page_body = page("/collections/home/runs/new?kind=restore");
  EXPECT_TRUE(has(page_body, "<title>Restore | home | Quarrytide</title>"));
}

TEST_F(RepositoryPageTest, TheDialogsRefuseWhatTheyCannotAsk) {
  // An unknown kind, collection or repository gives 404 with its own text; a missing kind, or one
  // in the wrong case, gives 400.
  const struct {
    const char* target;
    unsigned status;
    const char* body;
  } cases[] = {
      {"/collections/home/runs/new?kind=backup", 404, "run kind not found\n"},
      {"/collections/nope/runs/new?kind=restore", 404, "collection not found\n"},
      {"/collections/home/runs/new?kind=re-create&repo=nope", 404, "repository not found\n"},
      {"/collections/home/runs/new?kind=re-create&repo=photos", 404, "repository not found\n"},
      {"/collections/home/runs/new", 400, nullptr},
      {"/collections/home/runs/new?kind=Restore", 400, nullptr},
  };
  for (const auto& c : cases) {
    const WebResponse answer = ask(c.target, {{"hx-request", "true"}});
    EXPECT_EQ(answer.status, c.status) << c.target;
    // Cases with a null body check only the status.
    if (c.body != nullptr) {
      EXPECT_EQ(answer.body, c.body) << c.target;
    }
  }
}

TEST_F(RepositoryPageTest, TheRecreateDialogOffersWhatItMayCopyFrom) {
  // For the copy target usb there is no select, only one fixed text about what it is re-created
  // from.
  WebResponse answer = ask("/collections/home/runs/new?kind=re-create&repo=usb", {{"hx-request", "true"}});
  EXPECT_TRUE(has(answer.body, "action=\"/collections/home/repos/usb/runs\""));
  EXPECT_TRUE(has(answer.body, "<h2>Re-create usb</h2>"));
  EXPECT_TRUE(has(answer.body, "<span>the primary: re-created empty, its snapshots follow with the next copy</span>"));
  EXPECT_FALSE(has(answer.body, "<select"));

  // Re-creating the primary offers a select: an empty value for the copy target with the newest
  // snapshots, or usb by name.
  answer = ask("/collections/home/runs/new?kind=re-create&repo=home", {{"hx-request", "true"}});
  EXPECT_TRUE(has(answer.body, "<select name=\"from\" id=\"recreate-from\"><option value=\"\">the copy target with the newest "
                               "snapshots</option><option value=\"usb\">usb</option></select>"));
  // photos has no copy target, so it can only be re-created empty.
  answer = ask("/collections/photos/runs/new?kind=re-create&repo=photos", {{"hx-request", "true"}});
  EXPECT_TRUE(has(answer.body, "<span>re-created empty: no copy target has its snapshots</span>"));
}

TEST_F(RepositoryPageTest, AHostileQueryIsEchoedEscaped) {
  // The repository, snapshot and path arrive percent-encoded and carry markup; each must come back
  // as character references, in attributes and in text, never as tags.
  const WebResponse answer = ask(
      "/collections/home/runs/new?kind=restore&repo=%3Ci%3E&snapshot=%22%3E%3Cscript%3E&path=%3C%2Fcode%3E%3Cb%3E",
      {{"hx-request", "true"}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_FALSE(has(answer.body, "<script>"));
  EXPECT_FALSE(has(answer.body, "<i>"));
  EXPECT_FALSE(has(answer.body, "</code><b>"));
  EXPECT_TRUE(has(answer.body, "name=\"snapshot\" value=\"&#34;&#62;&#60;script&#62;\""));
  EXPECT_TRUE(has(answer.body, "name=\"repo\" value=\"&#60;i&#62;\""));
  EXPECT_TRUE(has(answer.body, "<div><code>&#60;/code&#62;&#60;b&#62;</code></div><input type=\"hidden\" name=\"path\" "
                               "value=\"&#60;/code&#62;&#60;b&#62;\">"));
  // The form, wrapped in a minimal document, must still parse without error.
  EXPECT_EQ(html5_parse_error("<!DOCTYPE html><title>t</title>" + answer.body), "");
}

}  // namespace
}  // namespace quarrytide
