/*
 * Checks the markup that render_runs_table writes for run rows: the collection link, status dot,
 * log link, duration, trigger tag and escaped result with its copy button, the spinner of a queued
 * row, and for a running row the stop button, the link to the run it waits for, its held locks and
 * its progress bar. The table helper renders with the base path /b, and the second test shows
 * rendering fails without it. row_markup cuts one row out of the table body.
 */
#include "ui/runs_table.hpp"

#include <gtest/gtest.h>

#include "support/catalog_language.hpp"

namespace quarrytide {
namespace {

constexpr Timestamp now{1'700'000'000, 0};

std::string table(const std::vector<RunRow>& rows, bool collection_column) {
  std::string out;
  NextChange changes;
  // Each render is expected to succeed; the changes it collects are not inspected.
  EXPECT_TRUE(render_runs_table(rows, collection_column, now, changes, RenderValues().set("base", "/b"), out));
  return out;
}

// The markup of the one row of `row`, from its "<tr" to its "</tr>".
std::string row_markup(const RunRow& row, bool collection_column = true) {
  const std::string out = table({row}, collection_column);
  // Searching from <tbody> skips the header row's <tr.
  const auto begin = out.find("<tr", out.find("<tbody>"));
  return out.substr(begin, out.find("</tr>", begin) - begin);
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A failed scheduled run whose collection name has a space and whose result has angle brackets, to
// check percent-encoding in links and escaping in text.
RunRow finished() {
  return RunRow{.collection = "a b",
                .collection_text = "a b",
                .label = "Backup",
                .duration = "5 seconds",
                .status_text = "home: disk <full>",
                .started = {.at = Timestamp{now.seconds - 60, 0}},
                .row_class = "failure",
                .trigger = Trigger::Schedule,
                .id = 7};
}

TEST(RunsTable, EachRowShowsItsStateLinkTimesAndResult) {
  InLanguage english("en");
  const std::string done = row_markup(finished());
  EXPECT_TRUE(has(done, "<td class=\"nowrap\"><a class=\"strong\" href=\"/b/collections/a%20b\">a b</a></td>"));
  EXPECT_TRUE(has(done, "<span class=\"dot failure\" title=\"failure\"><span class=\"sr\">failure </span></span>"));
  EXPECT_TRUE(has(done, "<a href=\"/b/collections/a%20b/runs/7#log\">Backup</a>"));
  EXPECT_TRUE(has(done, "<td class=\"right nowrap wide\">5 seconds</td>"));
  EXPECT_TRUE(has(done, "<span class=\"tag\">schedule</span>"));
  // The brackets appear as &#60; and &#62; in both the title and data-copy.
  EXPECT_TRUE(has(done, "<td class=\"ellipsis\" title=\"home: disk &#60;full&#62;\"><button type=\"button\" "
                        "class=\"icon-btn small plain\" data-copy=\"home: disk &#60;full&#62;\""));
  // A row that is not selected carries no aria-current.
  EXPECT_FALSE(has(done, "aria-current"));

  // Without the collection column the label fetches the run's page into `main`.
  EXPECT_TRUE(has(row_markup(finished(), false), "<a href=\"/b/collections/a%20b/runs/7#log\" "
                                                 "hx-get=\"/b/collections/a%20b/runs/7\" hx-select=\"main\""));
  EXPECT_FALSE(has(row_markup(finished(), false), "class=\"strong\""));

  RunRow pending = finished();
  pending.queued = true;
  pending.row_class = "running";
  pending.status_text = "";
  const std::string waiting = row_markup(pending);
  EXPECT_TRUE(has(waiting, "<span class=\"spinner\" title=\"waiting\"></span>"));
  // A queued row shows its label as plain text, not as a link.
  EXPECT_TRUE(has(waiting, "<td class=\"nowrap\">Backup</td>"));
  EXPECT_TRUE(has(waiting, "<td class=\"ellipsis\" title=\"\"></td>"));  // no result, no copy button

  RunRow running = finished();
  running.row_class = "running";
  running.can_cancel = true;
  running.selected = true;
  running.working_since = Timestamp{now.seconds - 30, 0};
  running.live = {StepActivity{.doing_text = "backing up", .detail = "1 KiB of 4 KiB", .progress = 25}};
  running.waiting_for = "repo:1f";
  // The link is given without the base path; the markup adds /b and #log.
  running.link = "/collections/work/runs/3";
  running.holding = {"lock <a>"};
  const std::string live = row_markup(running);
  EXPECT_TRUE(has(live, "<tr aria-current=\"true\">"));
  EXPECT_TRUE(has(live, "<button class=\"stop\" title=\"Stop\" aria-label=\"Stop\" hx-delete=\"/b/collections/a%20b/runs/7\">"));
  // Holds in words, never by their lock names.
  EXPECT_TRUE(has(live, "<a class=\"tag\" href=\"/b/collections/work/runs/3#log\" title=\"The run that holds what this one "
                        "waits for\">repository 1f</a>"));
  // A held lock's name is shown escaped in a plain tag.
  EXPECT_TRUE(has(live, "<span class=\"tag\">lock &#60;a&#62;</span> "));
  // The running step's progress in the row: its bar, percentage and sizes.
  EXPECT_TRUE(has(live, "<td class=\"ellipsis\"><span class=\"progress\"><span class=\"doing\">home: disk &#60;full&#62;</span>"
                        "<progress max=\"100\" value=\"25\"></progress><span class=\"num\">25%</span>"
                        "<span class=\"muted\">1 KiB of 4 KiB</span></span></td>"));
  EXPECT_TRUE(has(live, "<time"));  // the working time counts on
}

TEST(RunsTable, FailsWithoutTheBasePath) {
  std::string out;
  NextChange changes;
  // No base value is set, so rendering returns false.
  EXPECT_FALSE(render_runs_table({finished()}, true, now, changes, RenderValues(), out));
}

}  // namespace
}  // namespace quarrytide
