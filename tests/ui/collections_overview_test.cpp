/*
 * Renders the collections overview from hand-built HomePageModel values, each test under a fixed
 * language, and checks the HTML by substring and by count. Each rendered fragment also goes
 * through expect_page_parses, which wraps it in the full layout and requires a strict HTML5 parse
 * with no inline code. The repository helper builds one in-sync row whose remote flag picks both
 * its location and, as the table test checks, its cloud or disk icon. A render result carries both
 * the HTML and changes_at, the earliest moment at which what the page shows stops being true.
 */
#include "ui/collections_overview.hpp"

#include <gtest/gtest.h>

#include "support/catalog_language.hpp"
#include "ui/page_checks.hpp"
#include "ui/page_frame.hpp"

namespace quarrytide {
namespace {

// Every page must also parse as a whole document.
void expect_page_parses(const std::string& content) {
  // The base "/sub" and a live query with v = 1 make the layout add its events link on main, so
  // the check covers the live form of the page rather than the plain one.
  const auto page = wrap_in_layout({}, "Collections", LiveQuery{.v = 1}, true, "/sub", content);
  ASSERT_TRUE(page.has_value());
  // Both checks return an empty string on success, so comparing with "" makes a failure print the
  // parser's first error or the kind and position of the inline code found.
  EXPECT_EQ(html5_parse_error(*page), "");
  EXPECT_EQ(inline_code_in(*page), "");
}

TEST(CollectionsOverview, EmptyStateIsTheSetUpCardAlone) {
  InLanguage english("en");
  // setup_state 0 with a known folder is the first-run case: the set-up card links to the setup
  // page with the base prefix and names the folder to write profiles into.
  HomePageModel model{.rustic_folder_known = true, .rustic_folder = "/home/me/.config/rustic", .setup_state = 0};
  // With no collections the content is the card alone, so the crumbs, the collections table and
  // the recent runs are all absent.
  const std::string fresh = render_overview_in_layout(model, "/sub").html;
  EXPECT_TRUE(has(fresh, "<a class=\"btn primary\" href=\"/sub/setup\"><svg class=\"i\" aria-hidden=\"true\">"
                         "<use href=\"#backup\"/></svg>Set up a backup</a>"));
  EXPECT_TRUE(has(fresh, "<div class=\"notice warning\"><a href=\"/sub/setup\">No collection found: set up your "
                         "first one</a></div>"));
  EXPECT_TRUE(has(fresh, "<p>Answer a few questions, or write your rustic profiles in /home/me/.config/rustic</p>"));
  EXPECT_FALSE(has(fresh, "crumbs"));
  EXPECT_FALSE(has(fresh, "<table"));
  EXPECT_FALSE(has(fresh, "recent-runs"));
  expect_page_parses(fresh);

  // setup_state 1 with an unknown, empty folder turns the notice into a failure that asks for the
  // profiles back, and the empty folder leaves "in :" in the sentence.
  model = {.rustic_folder_known = false, .rustic_folder = "", .setup_state = 1};
  const std::string gone = render_overview_in_layout(model, "").html;
  EXPECT_TRUE(has(gone, "<div class=\"notice failure\">No collection found: place your profiles back"));
  EXPECT_TRUE(has(gone, "<p>Write your rustic profiles in : the web UI cannot save them there</p>"));
  // The base is empty here, so a setup link would read "/setup"; its absence shows the link is
  // dropped when the folder is unknown.
  EXPECT_FALSE(has(gone, "href=\"/setup\""));
}

// Every row is in sync and has a daily backup schedule in state "on", an unscheduled check with an
// empty state and a weekly prune in state "failure", so the table test can see all three schedule
// classes. Only the name, the remote flag and the listed flag vary between rows.
RepositoryRow repository(std::string name, bool remote, bool listed) {
  return RepositoryRow{.status = {repo_status::InSync{}},
                       .name = std::move(name),
                       .location = remote ? "s3:bucket/x" : "/backups/x",
                       .backup_schedule = {"backup daily", "on"},
                       .check_schedule = {"check not scheduled", ""},
                       .prune_schedule = {"prune weekly", "failure"},
                       .last_backup = last_time::Never{},
                       .level_class = "success",
                       .remote = remote,
                       .listed = listed};
}

TEST(CollectionsOverview, CollectionsTableShowsEachRepository) {
  InLanguage english("en");
  // The first collection's name holds the four characters that need HTML escaping or URL encoding,
  // and its first repository has the same name, so both the collection link and the repository tag
  // show both encodings. Its three repositories give it a rowspan of 3, and only "offsite" is
  // remote.
  HomePageModel model{
      .collections = {CollectionView{.collection = "a\"b&<c>",
                                         .collection_label = "a\"b&<c>",
                                         .repositories = {repository("a\"b&<c>", false, true),
                                                          repository("offsite", true, false),
                                                          repository("usb", false, true)},
                                         .configured = true,
                                         .level = HealthLevel::Warning},
                      CollectionView{.collection = "photos",
                                         .collection_label = "photos",
                                         .repositories = {repository("photos", false, false)},
                                         .listing_wanted = true,
                                         .configured = true}},
      .any_configured = true,
      .rustic_folder_known = true,
      .recent_runs = {RunRow{.collection = "photos", .collection_text = "photos", .label = "Backup", .id = 3}},
      .setup_state = 2,
  };
  const std::string html = render_overview_in_layout(model, "/sub").html;
  // When there are collections the content opens with an empty breadcrumb nav, which the
  // empty-state test shows is left out when there are none.
  EXPECT_TRUE(html.starts_with("\n<nav class=\"crumbs\"></nav>\n"));
  EXPECT_TRUE(has(html, "<table class=\"table\" data-sort=\"collections\">"));
  // hx-vals holds JSON whose double quotes are written as &#34;, and the attribute is quoted with
  // single quotes, so the browser gives htmx the plain JSON.
  EXPECT_TRUE(has(html, "hx-post=\"/sub/runs\" hx-vals='{&#34;kind&#34;: &#34;backup&#34;}'"));
  EXPECT_TRUE(has(html, "hx-vals='{&#34;kind&#34;: &#34;check&#34;}'"));
  EXPECT_TRUE(has(html, "hx-vals='{&#34;kind&#34;: &#34;prune&#34;}'"));
  EXPECT_TRUE(has(html, "<button class=\"btn\" hx-post=\"/sub/refresh\">"));
  EXPECT_TRUE(has(html, "<a class=\"btn\" href=\"/sub/setup\">"));
  // Each collection gets its own tbody with class "group", so two collections give exactly two.
  EXPECT_EQ(count(html, "<tbody class=\"group\">"), 2u);
  // The collection's Warning level gives the dot class "warning" and the title "degraded". The
  // link path percent-encodes the name while the link text uses numeric references: the quote
  // becomes %22 in the address and &#34; in the text.
  EXPECT_TRUE(has(html, "<td rowspan=\"3\"><span class=\"dot warning\" title=\"degraded\">"
                        "<span class=\"sr\">degraded </span></span><a class=\"strong\" "
                        "href=\"/sub/collections/a%22b%26%3Cc%3E\">a&#34;b&#38;&#60;c&#62;</a></td>"));
  EXPECT_TRUE(has(html, "<a class=\"tag\" href=\"/sub/collections/a%22b%26%3Cc%3E/repos/a%22b%26%3Cc%3E\">"
                        "<span class=\"dot success\" title=\"up to date\"><span class=\"sr\">up to date </span>"
                        "</span>a&#34;b&#38;&#60;c&#62;</a>"));
  EXPECT_TRUE(has(html, "data-copy=\"s3:bucket/x\" title=\"Copy s3:bucket/x\">"
                        "<svg class=\"i\" aria-hidden=\"true\"><use href=\"#cloud\"/></svg></button>"
                        "<span class=\"tag\"><span class=\"dot success\""));
  // Each row says its status and its location once to the ear and once to the eye, and its
  // cells keep to one line by the table's style rather than a class on each.
  EXPECT_EQ(count(html, "up to date"), 8u);
  // Only "offsite" is remote, so s3:bucket/x appears twice, once in its data-copy value and once
  // in the copy button's title.
  EXPECT_EQ(count(html, "s3:bucket/x"), 2u);
  // The search is limited to the collections table, from its data-sort attribute to its closing
  // tag, because the runs table further down does use nowrap cells.
  const std::size_t table = html.find("data-sort=\"collections\"");
  EXPECT_FALSE(has(html.substr(table, html.find("</table>", table) - table), "nowrap"));
  // The local repositories take the disk icon, and the remote one takes cloud.
  EXPECT_TRUE(has(html, "<use href=\"#disk\"/>"));
  // Each schedule's state string is added to the "schedule" class; the check's empty state leaves
  // the plain class with no trailing space.
  EXPECT_TRUE(has(html, "<span class=\"schedule on\" title=\"backup daily\">"));
  EXPECT_TRUE(has(html, "<span class=\"schedule\" title=\"check not scheduled\">"));
  EXPECT_TRUE(has(html, "<span class=\"schedule failure\" title=\"prune weekly\">"));
  // "photos" wants its listing, so a spinner takes the place of the health dot. Its single
  // repository gives rowspan 1.
  EXPECT_TRUE(has(html, "<td rowspan=\"1\"><span class=\"spinner\" title=\"listing its snapshots\">"
                        "</span><a class=\"strong\" href=\"/sub/collections/photos\">photos</a>"));
  // There is one recent run, so the runs table is shown and the "No runs yet" line is not.
  EXPECT_TRUE(has(html, "data-sort=\"runs\""));
  EXPECT_FALSE(has(html, "No runs yet"));
  expect_page_parses(html);
}

TEST(CollectionsOverview, TheContentChangesWhenItsFirstAgeOrItsHealthDoes) {
  InLanguage english("en");
  // A fixed now puts the last backup 30 seconds in the past. It shows as "less than a minute ago",
  // which stays true until the age reaches one minute, at now + 30 s.
  const Timestamp now{1'700'000'000, 0};
  RepositoryRow row = repository("home", false, true);
  row.last_backup = last_time::Past{now - std::chrono::seconds(30)};
  // Unknown check and prune times show no age, so the backup's age is the only shown text that
  // changes with time.
  row.last_check = row.last_prune = last_time::Unknown{};
  HomePageModel model{.collections = {CollectionView{.collection = "home",
                                                     .collection_label = "home",
                                                     .repositories = {row},
                                                     .configured = true}},
                      .any_configured = true,
                      .setup_state = 2,
                      .now = now};
  struct Case {
    const char* label;
    std::optional<Timestamp> health;
    std::optional<Timestamp> content;
  };
  // The returned changes_at is the earlier of the model's health moment and the moment the shown
  // age changes, here now + 30 s. With no health moment, the age moment is returned. With health
  // at now + 10 s, the health moment wins. With health an hour away, the age's now + 30 s wins.
  const Case cases[] = {
      {"the age alone: under a minute until then", std::nullopt, now + std::chrono::seconds(30)},
      {"the health first", now + std::chrono::seconds(10), now + std::chrono::seconds(10)},
      {"the age first", now + std::chrono::hours(1), now + std::chrono::seconds(30)},
  };
  for (const Case& c : cases) {
    // The same model is rendered again for each case, with only the health moment swapped in.
    model.changes_at = c.health;
    const events_page::Content content = render_overview_in_layout(model, "");
    EXPECT_TRUE(has(content.html, "less than a minute ago")) << c.label;
    EXPECT_EQ(content.changes_at, c.content) << c.label;
  }
  // A backup that never ran shows no age, so with the health moment cleared as well nothing is due
  // to change and changes_at is empty.
  RepositoryRow& shown = model.collections[0].repositories[0];
  shown.last_backup = last_time::Never{};
  model.changes_at.reset();
  EXPECT_EQ(render_overview_in_layout(model, "").changes_at, std::nullopt) << "nothing it shows changes with time";
}

TEST(CollectionsOverview, UnreadableProfilesShowTheirIssueWithoutActions) {
  InLanguage english("en");
  // A collection with only an unreadable-profile issue and no repositories renders a single row.
  // The name is a plain span rather than a link, and the issue spans the four remaining columns.
  HomePageModel model{
      .collections = {CollectionView{.collection = "broken",
                                         .collection_label = "broken",
                                         .issues = {Issue{issue::Unreadable{"bad <toml>"}}},
                                         .level = HealthLevel::Failure}},
      .setup_state = 2,
  };
  const std::string html = render_overview_in_layout(model, "").html;
  // The issue's text is escaped like any other shown text.
  EXPECT_TRUE(has(html, "<span class=\"strong\">broken</span></td><td colspan=\"4\"><span class=\"issue failure\">"));
  EXPECT_TRUE(has(html, "bad &#60;toml&#62;"));
  // Without a configured collection there are no run buttons. With no recent runs, the runs
  // section holds only the muted line.
  EXPECT_FALSE(has(html, "class=\"actions\""));
  EXPECT_TRUE(has(html, "<p class=\"muted\">No runs yet</p>"));
  expect_page_parses(html);
}

TEST(CollectionsOverview, NoticesOfRusticAndWaitingRuns) {
  // The model is built outside both language scopes so the second block can change it and render
  // it again.
  HomePageModel model{.newer_rustic = SemanticVersion{0, 12, 1, {}, {}},
                      .setup_state = 2,
                      .held_for = WaitingReason::PowerSupply};
  {
    InLanguage english("en");
    const std::string html = render_overview_in_layout(model, "").html;
    EXPECT_TRUE(has(html, "<div class=\"notice warning\">rustic 0.12.1 is newer than the tested"));
    // Holding runs for the power supply adds its own warning notice next to the newer-version
    // notice.
    EXPECT_TRUE(has(html, "<div class=\"notice warning\">Scheduled runs wait until this computer is plugged in</div>"));
  }
  {
    InLanguage italian("it");
    // Clearing the newer version leaves only the waiting notice, so exactly one warning appears,
    // rendered in Italian along with the Italian heading.
    model.newer_rustic.reset();
    model.held_for = WaitingReason::UnmeteredNetwork;
    const std::string html = render_overview_in_layout(model, "").html;
    EXPECT_EQ(count(html, "notice warning"), 1u);
    EXPECT_TRUE(has(html, "Le esecuzioni pianificate attendono una rete non a consumo"));
    EXPECT_TRUE(has(html, "<h1>Collezioni</h1>"));
  }
}

}  // namespace
}  // namespace quarrytide
