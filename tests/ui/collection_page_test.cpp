/*
 * Drives the collection page and its live updates through an in-process router over a health
 * fixture's configuration and state store. The fixture saves finished runs, a detailed run with
 * steps, calls and a log file, a snapshot inventory and a failed ledger step. The tests then ask
 * for pages and check their HTML for fragments, escaping and valid markup. Event-stream renders
 * reuse the log position the page announces, to tell an unchanged log, new lines and a removed
 * collection apart. Other tests cover bad run paths, the thousand-row limit, when the file manager
 * button appears, hostile profile names and a hand-made model of a running run.
 */
#include "ui/collection_page.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <cstring>
#include <fstream>
#include <regex>

#include "health/health_fixture.hpp"
#include "server/server_context.hpp"
#include "state/inventory.hpp"
#include "state/resume.hpp"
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

// The served collection page: the page routes behind a router whose login guard lets every
// request through. "home" backs up two folders of one entry and copies to "usb"; "photos" is a
// collection of its own.
struct CollectionPage : HealthFixture {
  // Adds "photos" as a second collection and gives home one source entry whose two folders are
  // also its snapshot paths.
  CollectionPage() {
    add_profile("photos", {});
    profile("home").sources = {BackupSource{.sources = {"/data/a", "/data/b"}, .snapshot_paths = {"/data/a", "/data/b"}}};
    // The no-op deleter lets the server point at the fixture's configuration without owning it, so
    // the fixture must outlive every use of the server, and edits a test makes to the
    // configuration are seen through this pointer.
    server->configuration = std::shared_ptr<const Configuration>(&configuration, [](const Configuration*) {});
  }

  const StateStore& store() const { return *configuration.services->store; }

  // A new router is built for each request from the server's page bindings, with the admin guard
  // set to pass_through so no login is needed.
  WebResponse ask(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {},
                  const std::function<void(WebRequest&)>& prepare = nullptr) {
    const auto router = make_test_router(page_route_bindings(server), {.admin_guard = pass_through});
    return exchange_in_process(*router, "GET", target, std::move(headers), prepare);
  }

  // Fails the test unless the answer is 200, parses as HTML5 without error and carries no inline
  // code, then hands back the body.
  std::string page(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {},
                   const std::function<void(WebRequest&)>& prepare = nullptr) {
    const WebResponse answer = ask(target, std::move(headers), prepare);
    EXPECT_EQ(answer.status, 200u) << target << "\n" << answer.body;
    EXPECT_EQ(html5_parse_error(answer.body), "");
    EXPECT_EQ(inline_code_in(answer.body), "");
    return answer.body;
  }

  // A finished run of the collection; `change` fills its record before it is saved.
  std::int64_t run(const std::string& collection, const std::function<void(RunRecord&)>& change = nullptr) {
    auto guard = register_run(store(), collection, request::Backup{}, Trigger::Cli);
    EXPECT_TRUE(guard);
    guard->record.status = RunStatus::Succeeded;
    guard->record.label = "backup " + collection;
    guard->record.finished = at(5);
    if (change) change(guard->record);
    EXPECT_TRUE(save_run_record(store(), guard->record, guard->request));
    // The id is read before the guard is moved into leave_run_behind.
    const std::int64_t id = guard->record.id;
    leave_run_behind(std::move(*guard));
    return id;
  }

  // A run of home with two steps, three rustic calls (one outside any step), results and a log.
  std::int64_t detailed_run() {
    const std::int64_t id = run("home", [](RunRecord& record) {
      record.status = RunStatus::Failed;
      record.results = {{ResultLevel::Failure, "usb", "offline", {}}, {ResultLevel::Success, std::nullopt, "done", {}}};
      StepRecord backup{.label = "back up to home", .repo = "home", .status = RunStatus::Succeeded,
                        .started = at(0), .finished = at(3)};
      StepRecord check{.label = "check usb", .repo = "usb", .status = RunStatus::Failed, .started = at(3),
                       .finished = at(4)};
      check.results = {{ResultLevel::Failure, std::nullopt, "pack damaged", {}}};
      record.steps = {backup, check};
      record.calls = {Call{.step = 0, .args = "-P home backup", .started = at(0), .secs = 3, .exit = "0"},
                      Call{.step = 1, .args = "-P usb check", .started = at(3), .secs = 1, .exit = "1"},
                      Call{.step = std::nullopt, .args = "-P home snapshots", .started = at(4), .secs = 1, .exit = "0"}};
    });
    // The log file starts with a version header line, then has one line at(1) from step 0, call 0,
    // whose text holds <, > and & so the page must escape them.
    write_text_file(run_log_path(store().folder, "home", id),
                    "{\"version\":0}\n" +
                        write_log_line(LogLine{.at = at(1), .step = 0, .call = 0, .text = "using <config> & more"}) + "\n");
    return id;
  }

  void list_home_with_a_snapshot() {
    // A 64-character id and the same two paths as home's source; the summary's 12 is the count the
    // sources table shows later.
    const Snapshot snapshot{SnapshotId{std::string(64, 'a')}, at(0), {"/data/a", "/data/b"}, "nas", std::nullopt, Summary{12, 3000, 0, 1.0}};
    ASSERT_TRUE(save_inventory(store(), "home", "home", Inventory{at(0), RepoInfo{{snapshot}, 4096, std::nullopt}, false}));
  }

  void fail_check_of_home(std::int64_t run_id) {
    // Records that step 1 of the run, the check of home, ended in failure; this is what marks home
    // as failing and gives the failure card its key "check:home".
    const LedgerChange failed = StepEnded{
        .by = RunStep{.collection = "home", .run = run_id, .step = 1, .scheduled = false},
        .key = CheckStep{"home"},
        .result = ResultRecord{.level = ResultLevel::Failure, .subject = std::nullopt, .text = "pack damaged", .details = {}},
        .status = RunStatus::Failed,
        .started = at(3),
        .ended = at(4)};
    ASSERT_TRUE(apply_ledger_change(store(), std::span(&failed, 1)));
  }

  // Shared with the routes; the constructor points it at the fixture's configuration.
  std::shared_ptr<ServerContext> server = std::make_shared<ServerContext>();
};

TEST_F(CollectionPage, ShowsTheCollectionItsCardsAndTheSelectedRunWithItsLog) {
  list_home_with_a_snapshot();
  const std::int64_t id = detailed_run();
  fail_check_of_home(id);
  const std::string body = page("/collections/home");
  const std::string content = main_content(body);
  const std::string run_link = fmt::format("/collections/home/runs/{}", id);

  EXPECT_TRUE(has(content, "<nav class=\"crumbs\"><a href=\"/\">Collections</a><span>/</span><span>home</span></nav>"));
  // The failed ledger step turns home's dot into a failure one.
  EXPECT_TRUE(has(content, "<h1><span class=\"dot failure\" title=\"failing\"><span class=\"sr\">failing </span></span>home</h1>"))
      << content;
  // The failed check links its run and can be dismissed by its key.
  EXPECT_TRUE(has(content, "<a href=\"" + run_link + "#log\">"));
  // The colon of the failure's key is percent-encoded as %3A in the path.
  EXPECT_TRUE(has(content, "hx-delete=\"/collections/home/failures/check%3Ahome\""));
  // Sources: both folders of the entry, copy buttons for a remote browser, one restore button.
  EXPECT_TRUE(has(content, "data-copy=\"/data/a\""));
  EXPECT_TRUE(has(content, "<code title=\"/data/b\">/data/b</code>"));
  // The & between query values is written &amp; inside the attribute.
  EXPECT_TRUE(has(content, "hx-get=\"/collections/home/runs/new?kind=restore&amp;source=0\" hx-target=\"#dialog\""));
  EXPECT_TRUE(has(content, "<td class=\"right num\">12</td>"));
  // hx-vals holds JSON whose quotes are written as &#34;, so they fit inside the single-quoted
  // attribute.
  EXPECT_TRUE(has(content, "hx-post=\"/collections/home/runs\" hx-vals='{&#34;kind&#34;: &#34;backup&#34;}'"));
  // Repositories: check and prune on both rows, the listed primary linked, usb never listed either.
  for (const char* repo : {"home", "usb"}) {
    // The doubled braces give literal braces in fmt; the prefix is then completed with check or
    // prune.
    const std::string runs = fmt::format("hx-post=\"/collections/home/repos/{}/runs\" hx-vals='{{&#34;kind&#34;: &#34;", repo);
    EXPECT_TRUE(has(content, runs + "check&#34;}'")) << repo;
    EXPECT_TRUE(has(content, runs + "prune&#34;}'")) << repo;
  }
  EXPECT_TRUE(has(content, "<a class=\"strong\" href=\"/collections/home/repos/home\">home</a>"));
  // The runs table: the run selected, its link swapping main.
  EXPECT_TRUE(has(content, "<table class=\"table\" data-sort=\"runs\">"));
  // Only the selected run's row carries aria-current.
  EXPECT_EQ(count(content, "aria-current=\"true\""), 1u);
  EXPECT_TRUE(has(content, "hx-get=\"" + run_link + "\" hx-select=\"main\" hx-target=\"main\""));
  // The details: results, steps, commands and the log.
  EXPECT_TRUE(has(content, "<ul class=\"lines\"><li class=\"failure\">usb: offline</li><li class=\"success\">done</li></ul>"));
  EXPECT_TRUE(has(content, "<tr data-step=\"0\">"));
  EXPECT_TRUE(has(content, "<tr data-step=\"1\">"));
  EXPECT_TRUE(has(content, "<div class=\"line failure\">"));
  EXPECT_TRUE(has(content, "<tr data-call=\"1\" data-step=\"1\">"));
  // The call with no step gets only data-call, and calls are numbered by their place in the
  // record.
  EXPECT_TRUE(has(content, "<tr data-call=\"2\"><td"));  // outside any step
  // The copy button joins the command line of every call, in record order, with line feeds.
  EXPECT_TRUE(has(content, "data-copy=\"rustic -P home backup\nrustic -P usb check\nrustic -P home snapshots\">"))
      << content;
  // The log text is escaped with numeric references, and its span names both step and call.
  const std::string log = fmt::format(
      "<pre class=\"log\" tabindex=\"0\" id=\"log-{}\"><span data-step=\"0\" data-call=\"0\">22:13:21 using &#60;config&#62; "
      "&#38; more\n</span></pre>",
      id);
  EXPECT_TRUE(has(content, log)) << content;
  // A full page sends its log, so nothing asks the browser to keep an old one.
  EXPECT_FALSE(has(content, "hx-preserve"));
  // The page follows the collection, and the log from where it ends.
  const std::regex events(R"re(hx-sse:connect="/events\?v=\d+&amp;h=\d+&amp;collection=home&amp;log=(\d+)&amp;at=(\d+)")re");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(body, found, events)) << body;
  EXPECT_EQ(found[1].str(), std::to_string(id));
  EXPECT_TRUE(has(body, "<title>home | Quarrytide</title>"));

  // The event stream: the same run with no new lines keeps the browser's log and its position;
  // a new line comes apart; a removed collection is gone.
  const std::uint64_t position = std::stoull(found[2].str());
  const LiveQuery scope{.log = LogCursor{.run = id, .at = position}, .collection = "home"};
  // Same run, same position, no new lines: a PageWithLog with lines unset, and the log element
  // marked hx-preserve so the browser keeps what it has.
  const EventsPage same = render_page_for_events(*server, scope, false, "");
  const auto* kept = std::get_if<events_page::PageWithLog>(&same);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->run, id);
  EXPECT_EQ(kept->position, position);
  EXPECT_EQ(kept->lines, std::nullopt);
  EXPECT_NE(kept->changes_at, std::nullopt) << "the ages it shows say when it reads differently";
  EXPECT_TRUE(has(kept->html, fmt::format("<pre class=\"log\" tabindex=\"0\" id=\"log-{}\" hx-preserve></pre>", id)));
  {
    // Appends a line for step 1 with no call; append mode leaves the earlier content, and so the
    // captured position, in place.
    std::ofstream more(run_log_path(store().folder, "home", id), std::ios::binary | std::ios::app);
    more << write_log_line(LogLine{.at = at(2), .step = 1, .call = std::nullopt, .text = "<img src=x onerror=alert(1)>"})
         << "\n";
  }
  const EventsPage grown = render_page_for_events(*server, scope, false, "");
  const auto* added = std::get_if<events_page::PageWithLog>(&grown);
  ASSERT_NE(added, nullptr);
  // The position moves past the appended line, and only that line comes back, escaped, with
  // data-step but no data-call.
  EXPECT_GT(added->position, position);
  EXPECT_EQ(added->lines, "<span data-step=\"1\">22:13:22 &#60;img src=x onerror=alert(1)&#62;\n</span>");
  // Without a log cursor the stream sends plain content.
  EXPECT_TRUE(std::holds_alternative<events_page::Content>(
      render_page_for_events(*server, LiveQuery{.collection = "home"}, false, "")));
  // Removing home from both the profile map and the name list makes the next render a Gone page.
  configuration.profiles.erase("home");
  std::erase(configuration.profile_names, "home");
  const auto gone = render_page_for_events(*server, scope, false, "");
  ASSERT_TRUE(std::holds_alternative<events_page::Gone>(gone));
  EXPECT_NE(std::get<events_page::Gone>(gone).html.find("Collection not found"), std::string::npos);
}

TEST_F(CollectionPage, AnswersNotFoundAndBadRunPaths) {
  const std::int64_t home = run("home");
  run("photos");
  // The second photos run is used, and the assertion makes sure its id is not home's, so looking
  // it up under home must miss.
  const std::int64_t photos = run("photos");  // an id that home has not
  ASSERT_NE(photos, home);
  struct Case {
    std::string target;
    unsigned status;
    std::string body;  // the start of it
  };
  // An unknown collection, a decoded "..", or an unknown run gives 404, while a run id that is not
  // wholly a number gives 400.
  const Case cases[] = {
      {"/collections/nope", 404, "collection not found\n"},
      {"/collections/%2e%2e", 404, "collection not found\n"},
      {fmt::format("/collections/home/runs/{}", photos), 404, "run not found\n"},
      {"/collections/home/runs/12345", 404, "run not found\n"},
      {"/collections/nope/runs/1", 404, "collection not found\n"},
      {"/collections/home/runs/abc", 400, "Invalid URL"},
      {"/collections/home/runs/1x", 400, "Invalid URL"},
  };
  // Only the start of each body is compared.
  for (const auto& c : cases) {
    const WebResponse answer = ask(c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_TRUE(answer.body.starts_with(c.body)) << c.target << ": " << answer.body;
  }
  // A leading "+" names the same run; `new` is the dialog's route, never a run id.
  const std::string plus = main_content(page(fmt::format("/collections/home/runs/+{}", home)));
  EXPECT_EQ(plus, main_content(page(fmt::format("/collections/home/runs/{}", home))));
  EXPECT_TRUE(has(plus, fmt::format("id=\"log-{}\"", home)));
  // Only the status is checked: the dialog route answers 200.
  EXPECT_EQ(ask("/collections/home/runs/new?kind=restore&source=0").status, 200u);
  // The accept-language header switches the page's language attribute and its labels.
  const std::string italian = page("/collections/home", {{"accept-language", "it"}});
  EXPECT_TRUE(has(italian, "<html lang=\"it\">"));
  EXPECT_TRUE(has(italian, "<a href=\"/\">Collezioni</a>"));
}

TEST_F(CollectionPage, ShowsTheThousandNewestRunsAndStillSelectsAnOlderOne) {
  // Stored directly, as runs of past years would be.
  std::vector<std::int64_t> ids;
  // Each call saves one more finished run, so the last id in the vector is the newest.
  for (int i = 0; i < 1200; ++i) ids.push_back(run("home"));
  const std::string content = main_content(page("/collections/home"));
  // Counting starts at the runs table, so rows elsewhere on the page are not counted.
  const std::string runs = content.substr(content.find("data-sort=\"runs\""));
  // Of 1200 runs the 1000 newest are shown, and the other 200 are given in the note.
  EXPECT_EQ(count(runs, "\n  <tr"), 1000u);
  EXPECT_TRUE(has(content, "<p class=\"muted\">200 more rows not shown</p>"));
  EXPECT_TRUE(has(runs, fmt::format("/runs/{}#log", ids.back())));
  EXPECT_FALSE(has(runs, fmt::format("/runs/{}#log", ids.front())));

  // The oldest run is outside the newest thousand, yet selecting it still marks a row as current
  // and shows its log.
  const std::string oldest = main_content(page(fmt::format("/collections/home/runs/{}", ids.front())));
  const auto current = oldest.find("<tr aria-current=\"true\">");
  ASSERT_NE(current, std::string::npos);
  EXPECT_TRUE(has(oldest.substr(current, oldest.find("</tr>", current) - current),
                  fmt::format("/runs/{}#log", ids.front())));
  EXPECT_TRUE(has(oldest, fmt::format("id=\"log-{}\"", ids.front())));
  // The added row leaves 1200 - 1001 = 199 runs not shown.
  EXPECT_TRUE(has(oldest, "199 more rows not shown"));
}

TEST_F(CollectionPage, OffersTheFileManagerOnlyToABrowserOnThisDesktop) {
  list_home_with_a_snapshot();
  // A display, no Wayland and a session bus: the desktop conditions the first request meets.
  environment.set("DISPLAY", ":0");
  environment.unset("WAYLAND_DISPLAY");
  platform.session_bus = true;
  // A session login from the loopback address; bearer differs only in using the admin token.
  const auto local = [](WebRequest& request) {
    request.access = Access::Session;
    request.client.ip = "127.0.0.1";
  };
  const auto bearer = [](WebRequest& request) {
    request.access = Access::AdminToken;
    request.client.ip = "127.0.0.1";
  };
  const std::string folder_button =
      "hx-post=\"/collections/home/folder\" hx-vals='{&#34;source&#34;: &#34;0/1&#34;}' hx-swap=\"none\"";
  const std::string profile_button = "hx-post=\"/collections/home/folder\" hx-vals='{&#34;repo&#34;: &#34;usb&#34;}'";
  std::string content = main_content(page("/collections/home", {{"host", "localhost:32110"}}, local));
  EXPECT_TRUE(has(content, folder_button)) << content;
  EXPECT_TRUE(has(content, profile_button));
  EXPECT_TRUE(has(content, "title=\"Show in the file manager\""));
  // With the file manager offered, /data/b gets no copy button.
  EXPECT_FALSE(has(content, "data-copy=\"/data/b\""));

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::function<void(WebRequest&)> prepare;
    std::function<void()> change;
  };
  // Each case takes away one condition: token access, a forwarded client, elevated rights, no
  // display, no session bus.
  const Case cases[] = {
      {"bearer token", {{"host", "localhost"}}, bearer, [] {}},
      {"forwarded", {{"host", "localhost"}, {"x-forwarded-for", "10.0.0.2"}}, local, [] {}},
      {"root", {{"host", "localhost"}}, local, [&] { platform.elevated = true; }},
      {"no display", {{"host", "localhost"}}, local, [&] { environment.unset("DISPLAY"); }},
      {"no session bus", {{"host", "localhost"}}, local, [&] { platform.session_bus = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changes are not undone between cases, so later cases also run with the changes of the
    // earlier ones.
    c.change();
    content = main_content(page("/collections/home", c.headers, c.prepare));
    EXPECT_FALSE(has(content, "/collections/home/folder"));
    EXPECT_TRUE(has(content, "data-copy=\"/data/b\""));
    // Without the file manager, the source folder and the usb repository fall back to copy
    // buttons.
    EXPECT_TRUE(has(content, "data-copy=\"/r/usb\""));
  }
}

TEST_F(CollectionPage, AHostileProfileNameIsEscapedEncodedAndPostedAsJson) {
  // A name with a quote, an ampersand and angle brackets.
  add_profile("a\"b&<c>", {});
  profile("a\"b&<c>").sources = {BackupSource{.sources = {"/x'y\"z"}, .snapshot_paths = {"/x'y\"z"}}};
  const std::int64_t id = run("a\"b&<c>");
  // The URL carries the name percent-encoded.
  const std::string content = main_content(page("/collections/a%22b%26%3Cc%3E"));
  // The raw name never appears: in text it is written with numeric references, and in links it is
  // percent-encoded.
  EXPECT_FALSE(has(content, "a\"b&<c>"));
  EXPECT_TRUE(has(content, "<span>a&#34;b&#38;&#60;c&#62;</span></nav>"));
  EXPECT_TRUE(has(content, fmt::format("/collections/a%22b%26%3Cc%3E/runs/{}#log", id)));
  EXPECT_TRUE(has(content, "href=\"/collections/a%22b%26%3Cc%3E/repos/a%22b%26%3Cc%3E\">a&#34;b&#38;&#60;c&#62;</a>"));
  // Every hx-vals, unescaped as the browser reads the attribute, is a JSON object.
  const std::regex vals("hx-vals='([^']*)'");
  std::size_t parsed = 0;
  for (std::sregex_iterator at(content.begin(), content.end(), vals), end; at != end; ++at, ++parsed) {
    std::string value = (*at)[1].str();
    // Decodes as a browser would; &#38; comes last, so text like "&#38;#34;" becomes "&#34;" and
    // not a quote.
    static constexpr std::pair<const char*, const char*> references[] = {
        {"&#34;", "\""}, {"&#39;", "'"}, {"&#60;", "<"}, {"&#62;", ">"}, {"&#38;", "&"}};
    for (const auto& [escaped, plain] : references) {
      // Replaces each occurrence until none is left.
      for (std::size_t pos; (pos = value.find(escaped)) != std::string::npos;) value.replace(pos, std::strlen(escaped), plain);
    }
    // Parsing without exceptions gives a discarded value on bad input, which is not an object, so
    // a broken value fails the check instead of throwing.
    const auto json = nlohmann::json::parse(value, nullptr, false);
    EXPECT_TRUE(json.is_object()) << value;
  }
  // At least three attributes were checked, so the loop cannot pass by finding nothing.
  EXPECT_GE(parsed, 3u);
}

// The parts of the details and cards that depend on what a run is doing now, from a model made
// by hand.
TEST_F(CollectionPage, RendersRunningStepsAndRepositoryStatesAsTheyAre) {
  // Loads home's model with no run selected, then changes fields by hand so the render covers
  // states that no stored run is in.
  auto model = load_collection_page_model(configuration, server->listing_in_progress, "home", std::nullopt,
                                          std::nullopt, false);
  ASSERT_TRUE(model);
  // listing_wanted puts the listing spinner in the heading.
  model->summary.listing_wanted = true;
  // With the primary absent, no copy button appears even though repository 0 offers one.
  model->primary_presence = PrimaryPresence::Absent;
  model->summary.repositories[0].copy_offered = true;
  // A prune_blocked reason disables prune and becomes its title.
  model->summary.repositories[0].prune_blocked = "keeps everything";
  // usb missing and not listed gives a re-create link, and its doing text adds a spinner tag.
  model->summary.repositories[1].status = RepoStatus{repo_status::Missing{false}};
  model->summary.repositories[1].listed = false;
  model->summary.repositories[1].doing = "copying";
  RunDetail run;
  run.id = 42;
  run.collection = "home";
  // can_stop_live gives each step with live activity a stop button, a DELETE on its step number;
  // the skipped step has none.
  run.can_stop_live = true;
  StepView stoppable{.label = "backup", .status_text = "running", .step_class = "running", .status = RunStatus::Running};
  // Progress 40 draws a bar and "40%", and the empty detail leaves an empty muted span.
  stoppable.live = StepActivity{.step = 0, .doing_text = "backing up", .detail = "", .progress = 40, .stopping = false};
  StepView stopping = stoppable;
  // A stopping step shows "stopping" where its progress and detail would go.
  stopping.live = StepActivity{.step = 1, .doing_text = "copying", .detail = "3 files", .progress = std::nullopt, .stopping = true};
  StepView idle{.label = "forget", .status_text = "skipped", .step_class = "muted", .status = RunStatus::Skipped};
  run.steps = {stoppable, stopping, idle};
  model->run = run;

  std::string out;
  NextChange changes;
  // The "base" value, here "/b", is put in front of every link.
  ASSERT_TRUE(render_collection_page(*model, RenderValues().set("base", "/b"), out, changes));
  EXPECT_TRUE(has(out, "<h1><span class=\"spinner\" title=\"listing its snapshots\"></span>home</h1>"));
  EXPECT_TRUE(has(out, "hx-delete=\"/b/collections/home/runs/42/steps/0\""));
  EXPECT_TRUE(has(out, "hx-delete=\"/b/collections/home/runs/42/steps/1\""));
  EXPECT_TRUE(has(out, "<span class=\"doing\">backing up</span><progress max=\"100\" value=\"40\"></progress><span class=\"num\">40%</span><span class=\"muted\"></span>"));
  EXPECT_TRUE(has(out, "<span class=\"doing\">copying</span><span class=\"muted\">stopping</span>"));
  EXPECT_TRUE(has(out, "<td><span class=\"muted\">skipped</span></td>"));
  // No copy while the primary does not exist; prune held with its reason; usb re-created.
  EXPECT_FALSE(has(out, "&#34;copy&#34;"));
  EXPECT_TRUE(has(out, "<span title=\"keeps everything\"><button class=\"icon-btn\" aria-label=\"Prune\" disabled>"));
  EXPECT_TRUE(has(out, "title=\"Re-create\" hx-get=\"/b/collections/home/runs/new?kind=re-create&amp;repo=usb\""));
  EXPECT_TRUE(has(out, "<span class=\"tag\"><span class=\"spinner\"></span>copying</span>"));
  // A live re-render of the run keeps the browser's log element.
  EXPECT_TRUE(has(out, "id=\"log-42\">"));
  // With log_given the log element is kept by the browser, and without can_stop_live the stop
  // buttons go, leaving a status spinner for the running step.
  model->run->log_given = true;
  model->run->can_stop_live = false;
  out.clear();
  ASSERT_TRUE(render_collection_page(*model, RenderValues().set("base", ""), out, changes));
  EXPECT_TRUE(has(out, "id=\"log-42\" hx-preserve></pre>"));
  EXPECT_FALSE(has(out, "/steps/0"));
  EXPECT_TRUE(has(out, "<span class=\"spinner\" title=\"running\"></span>"));
  // Without the base value the content is the failure's paragraph.
  EXPECT_TRUE(render_collection_in_layout(*model, "").html.starts_with("\n\n<nav"));
  EXPECT_FALSE(render_collection_page(*model, RenderValues(), out, changes));
}

}  // namespace
}  // namespace quarrytide
