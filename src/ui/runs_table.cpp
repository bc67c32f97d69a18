/*
 * Turns each `RunRow` into the named values of one table row and renders the "runs_table.html"
 * template with them. `row_values` maps the row's flags and texts to cells, picks the step shown
 * with progress through `running_progress`, and fills the start, wait and duration cells through
 * the time-cell helpers, which read `now` and may lower `changes`. `render_runs_table` lays the
 * table's own keys over a copy of the caller's values and appends the rendered table to `out`.
 */
#include "ui/runs_table.hpp"

#include "base/i18n.hpp"
#include "engine/run_words.hpp"
#include "runs/run_vocabulary.hpp"
#include "server/route.hpp"
#include "ui/cell_values.hpp"
#include "ui/html_text.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"

namespace quarrytide {

namespace {

RenderValues row_values(const RunRow& row, Timestamp now, NextChange& changes) {
  std::vector<RenderValues> using_tags;
  for (const auto& held : row.holding) using_tags.push_back(RenderValues().set("text", hold_label_text(held)));
  // Running is read from `row_class` alone. Only a running row gets a spinner, and its title tells
  // a queued run's wait apart from a run that is working.
  const bool running = row.row_class == "running";
  RenderValues values;
  values.set("current", row.selected)
      .set("collection_link", page_link_path(Route{.kind = RouteKind::Collection, .collection = row.collection}))
      .set("collection_label", row.collection_text)
      .set("stoppable", row.can_cancel)
      .set("spinner", running)
      .set("spinner_title", running ? message_text(row.queued ? "label-waiting" : "status-running") : std::string())
      .set("status_class", row.row_class)
      .set("pending", row.queued)
      .set("link", page_link_path(Route{.kind = RouteKind::Run, .collection = row.collection, .run_id = row.id}))
      .set("label", row.label)
      .set("trigger", trigger_word(row.trigger))
      .set("holder", row.waiting_for ? hold_label_text(*row.waiting_for) : std::string())
      .set("holder_link", row.link.value_or(""))
      .set("using", std::move(using_tags))
      .set("active", !row.live.empty())
      .set("result", row.status_text)
      .set("copy_label", button_text(ButtonText::CopyThis, {{"text", row.status_text}}));
  set_progress_values(values, running_progress(row));
  // The start is always shown as a past time. For a queued run that time is when it was queued.
  set_time_cell(values, "start", last_time::Past{row.started.at}, now, changes);
  // A live run has at most one of `waiting_since` and `working_since` set, so the wait cell and
  // the duration cell never both count up. A run that is not live shows its stored span texts
  // instead.
  set_live_time_cell(values, "wait", row.waiting_since, row.waited, now, changes);
  set_live_time_cell(values, "duration", row.working_since, row.duration, now, changes);
  return values;
}

}  // namespace

std::expected<void, TemplateError> render_runs_table(const std::vector<RunRow>& rows, bool collection_column,
                                                     Timestamp now, NextChange& changes, const RenderValues& values,
                                                     std::string& out) {
  std::vector<RenderValues> row_list;
  for (const auto& row : rows) row_list.push_back(row_values(row, now, changes));
  // Works on a copy so the caller's values stay as they were. "collection_column" and "rows" are
  // added on top of the copy.
  RenderValues table = values;
  table.set("collection_column", collection_column).set("rows", std::move(row_list));
  return render_page_template("runs_table.html", table, out);
}

}  // namespace quarrytide
