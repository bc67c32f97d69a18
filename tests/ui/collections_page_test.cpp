/*
 * Serves the overview through the real page routes and checks the served HTML, the event stream's
 * re-render and the run list drawn from the store. CollectionsPage builds on HealthFixture: its
 * constructor adds "photos", points the server at the fixture's own configuration and sets the
 * user config folder under the temporary directory. ask builds a fresh router for each request.
 * page adds the checks every served page must pass. run saves a backup record with a chosen status
 * and keeps the guards of queued runs in held.
 */
#include "ui/collections_page.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <regex>

#include "base/hex.hpp"
#include "health/health_fixture.hpp"
#include "server/server_context.hpp"
#include "state/run_store.hpp"
#include "state/state_fixture.hpp"
#include "support/test_router.hpp"
#include "ui/events_page.hpp"
#include "ui/page_checks.hpp"
#include "ui/page_routes.hpp"
#include "web/in_process_exchange.hpp"
#include "web/layers.hpp"
#include "web/router.hpp"

namespace quarrytide {
namespace {

// The served overview: the page routes behind a router whose login guard lets every request
// through, each request's task on a pool of its own. Collections "home" (copying to "usb") and
// "photos".
struct CollectionsPage : HealthFixture {
  CollectionsPage() {
    add_profile("photos", {});
    // The no-op deleter lets the shared pointer refer to the fixture's own configuration without
    // freeing it, so the configuration must outlive every use the server makes of it.
    server->configuration = std::shared_ptr<const Configuration>(&configuration, [](const Configuration*) {});
    // The setup card names the folder under this path: the no-profile test expects config/rustic
    // beneath the temporary directory.
    platform.user_config = temporary.path() / "config";
  }

  WebResponse ask(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The pass_through admin guard lets every request past the login check, so the page routes are
    // reached directly.
    const auto router = make_test_router(page_route_bindings(server), {.admin_guard = pass_through});
    return exchange_in_process(*router, "GET", target, std::move(headers));
  }

  // The body of a page that must be served and must parse.
  std::string page(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    const WebResponse answer = ask(target, std::move(headers));
    // Streaming the body on a failed status shows the error page that was served instead.
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.headers.get("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(html5_parse_error(answer.body), "");
    EXPECT_EQ(inline_code_in(answer.body), "");
    return answer.body;
  }

  // Registers a CLI-triggered backup for the collection in the store, overwrites its status and
  // its label, saves it, and returns the id the store assigned.
  std::int64_t run(const std::string& collection, RunStatus status) {
    auto guard = register_run(*configuration.services->store, collection, request::Backup{}, Trigger::Cli);
    EXPECT_TRUE(guard);
    guard->record.status = status;
    guard->record.label = "backup " + collection;
    guard->record.words.clear();  // the label as it stands, as in a record from before its words
    // Only runs that are not queued get a finish time.
    if (status != RunStatus::Queued) guard->record.finished = at(5);
    EXPECT_TRUE(save_run_record(*configuration.services->store, guard->record, guard->request));
    const std::int64_t id = guard->record.id;
    // Only queued runs keep their guard, in held, for the fixture's lifetime; finished runs hand
    // theirs to leave_run_behind.
    if (status == RunStatus::Queued) {
      held.push_back(std::move(*guard));  // its lock stays held, as a waiting process holds it
    } else {
      leave_run_behind(std::move(*guard));
    }
    return id;
  }

  std::shared_ptr<ServerContext> server = std::make_shared<ServerContext>();
  // The guards of queued runs, kept alive until the fixture is destroyed.
  std::vector<RunGuard> held;
};

TEST_F(CollectionsPage, ServesTheOverviewFollowingLiveUpdatesOfItsOwnContent) {
  // The events link carries the change counter as it stands when the page is rendered, which is
  // read back below through current().counter.
  server->changes.mark_all_changed();
  const std::string body = page("/");
  const std::string content = main_content(body);
  EXPECT_TRUE(content.starts_with("\n<nav class=\"crumbs\"></nav>"));
  // There are three run buttons, for backup, check and prune, and no prefix, since no forwarded
  // prefix is sent.
  EXPECT_EQ(count(content, "hx-post=\"/runs\" hx-vals='{&#34;kind&#34;: &#34;"), 3u);
  EXPECT_TRUE(has(content, "hx-vals='{&#34;kind&#34;: &#34;backup&#34;}'"));
  EXPECT_TRUE(has(content, "<button class=\"btn\" hx-post=\"/refresh\">"));
  EXPECT_TRUE(has(content, "rowspan=\"2\""));  // home and its copy target
  EXPECT_TRUE(has(content, "<a class=\"strong\" href=\"/collections/photos\">photos</a>"));
  EXPECT_TRUE(has(content, "<table class=\"table\" data-sort=\"collections\">"));
  EXPECT_TRUE(has(content, "<p class=\"muted\">No runs yet</p>"));
  // v is the change counter and h is the FNV-1a hash of the exact main content. The hash must
  // match byte for byte, so main_content must cut out exactly what lies inside main.
  const std::string connect =
      fmt::format("<main hx-sse:connect=\"/events?v={}&amp;h={}\"", server->changes.current().counter,
                  fnv1a_64(content));
  EXPECT_TRUE(has(body, connect)) << connect;
  EXPECT_TRUE(has(body, "<title>Collections | Quarrytide</title>"));

  // The event stream re-renders the same content, whatever log cursor the overview's scope has.
  EXPECT_EQ(render_page_for_events(*server, LiveQuery{.log = LogCursor{.run = 1, .at = 9}}, false, ""),
            EventsPage{events_page::Content{content}});
  // A live query that names an unknown collection yields Gone with a not-found message instead of
  // content.
  const auto gone = render_page_for_events(*server, LiveQuery{.collection = "nowhere"}, false, "");
  ASSERT_TRUE(std::holds_alternative<events_page::Gone>(gone));
  EXPECT_NE(std::get<events_page::Gone>(gone).html.find("Collection not found"), std::string::npos);
}

TEST_F(CollectionsPage, ShowsTheTwentyNewestRunsPendingFirst) {
  std::vector<std::int64_t> finished;
  // 15 rounds over two collections give 30 finished runs, with their ids kept in order of
  // registration. With the queued run there are 31, of which 20 are shown.
  for (int i = 0; i < 15; ++i) {
    for (const char* name : {"home", "photos"}) finished.push_back(run(name, RunStatus::Succeeded));
  }
  const std::int64_t pending = run("photos", RunStatus::Queued);
  const std::string content = main_content(page("/"));
  const std::string runs = content.substr(content.find("data-sort=\"runs\""));
  EXPECT_EQ(count(runs, "<tr"), 21u);  // the header row and 20 runs
  // The pending request comes first: it can be stopped, and it has no page to link to yet.
  const auto first_row = runs.find("\n  <tr>");
  ASSERT_NE(first_row, std::string::npos);
  // The row is cut at its first closing tag, so the checks see only the pending run's cells.
  const std::string row = runs.substr(first_row, runs.find("</tr>", first_row) - first_row);
  EXPECT_TRUE(has(row, fmt::format("hx-delete=\"/collections/photos/runs/{}\"", pending))) << row;
  // The saved label "backup photos" is shown with its first letter capitalised.
  EXPECT_TRUE(has(row, "<td class=\"nowrap\">Backup photos</td>")) << row;
  EXPECT_FALSE(has(row, "#log")) << row;
  // Then the newest finished runs; the five oldest are cut.
  EXPECT_TRUE(has(runs, fmt::format("href=\"/collections/photos/runs/{}#log\">", finished.back())));
  // 20 shown rows minus the pending one leave the 19 newest finished runs, indexes 11 to 29. So
  // index 9 is absent and index 11 is present.
  EXPECT_FALSE(has(runs, fmt::format("/runs/{}#log", finished[9])));
  EXPECT_TRUE(has(runs, fmt::format("/runs/{}#log", finished[11])));
  EXPECT_FALSE(has(runs, "hx-get"));  // the overview's run links are plain links
}

TEST_F(CollectionsPage, WithoutProfilesShowsTheSetUpCardAndWhyThereIsNoCollection) {
  // Clearing both the profiles and their names leaves no collection at all.
  configuration.profiles.clear();
  configuration.profile_names.clear();
  const std::string folder = (temporary.path() / "config" / "rustic").string();
  std::string content = main_content(page("/"));
  EXPECT_TRUE(has(content, "<a class=\"btn primary\" href=\"/setup\">"));
  EXPECT_TRUE(has(content, "<div class=\"notice warning\"><a href=\"/setup\">No collection found: set up your"));
  EXPECT_TRUE(has(content, "<p>Answer a few questions, or write your rustic profiles in " + folder + "</p>"));
  EXPECT_FALSE(has(content, "crumbs"));

  // Recording a finished step for "home" in the ledger leaves history behind in the store, which
  // turns the no-profile page into the failure notice.
  const LedgerChange ended =
      StepEnded{std::nullopt, SnapshotStep{"home"}, ResultRecord{}, RunStatus::Succeeded, at(0), at(1)};
  ASSERT_TRUE(apply_ledger_change(*configuration.services->store, std::span(&ended, 1)));
  content = main_content(page("/"));
  EXPECT_TRUE(has(content, "<div class=\"notice failure\">No collection found: place your profiles back"));
}

TEST_F(CollectionsPage, SaysWhyScheduledRunsWait) {
  // Skipping on battery is enabled through the environment while the platform reports battery
  // power, so scheduled runs are held back.
  environment.set("QUARRYTIDE_SKIP_ON_BATTERY", "true");
  platform.battery = true;
  EXPECT_TRUE(has(page("/"), "<div class=\"notice warning\">Scheduled runs wait until this computer is plugged in</div>"));
}

TEST_F(CollectionsPage, LinksCarryTheForwardedPrefixOnlyWhenItIsUsable) {
  // Captures each link attribute's value up to its closing quote or a '#', so sprite references
  // leave an empty capture.
  const std::regex link(R"((?:href|src|hx-post|hx-sse:connect)="([^"#]*))");
  const auto links_of = [&](const std::string& body) {
    std::vector<std::string> links;
    for (std::sregex_iterator at(body.begin(), body.end(), link), end; at != end; ++at) {
      const std::string found = (*at)[1].str();
      // Fragments name the sprite's icons; the footer links the source code's own address.
      if (!found.empty() && !found.starts_with("https://")) links.push_back(found);
    }
    return links;
  };
  // With a prefix of "/sub///", every link, and there must be more than ten of them, starts with
  // "/sub/".
  const auto prefixed = links_of(page("/", {{"x-forwarded-prefix", "/sub///"}}));
  ASSERT_GT(prefixed.size(), 10u);
  for (const auto& each : prefixed) EXPECT_TRUE(each.starts_with("/sub/")) << each;
  // A prefix holding '?' is not used, so no link starts with "/sub".
  for (const auto& each : links_of(page("/", {{"x-forwarded-prefix", "/sub?x"}}))) {
    EXPECT_FALSE(each.starts_with("/sub")) << each;
  }
}

TEST_F(CollectionsPage, SpeaksTheBrowsersLanguage) {
  // The Accept-Language header alone selects Italian for the lang attribute, the heading and the
  // title.
  const std::string body = page("/", {{"accept-language", "it"}});
  EXPECT_TRUE(has(body, "<html lang=\"it\">"));
  EXPECT_TRUE(has(body, "<h1>Collezioni</h1>"));
  EXPECT_TRUE(has(body, "<title>Collezioni | Quarrytide</title>"));
}

TEST_F(CollectionsPage, AHostileProfileNameIsEscapedInTextAndEncodedInLinks) {
  // The name is added next to "photos", so it gets its own row with an escaped text and an encoded
  // link, and it never appears raw in the content.
  add_profile("a\"b&<c>", {});
  const std::string content = main_content(page("/"));
  EXPECT_TRUE(has(content, "href=\"/collections/a%22b%26%3Cc%3E\">a&#34;b&#38;&#60;c&#62;</a>"));
  EXPECT_FALSE(has(content, "a\"b&<c>"));
}

}  // namespace
}  // namespace quarrytide
