#include "ui/runs_table.hpp"

#include "base/i18n.hpp"
#include "runs/run_vocabulary.hpp"
#include "server/route.hpp"
#include "ui/html_text.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"

namespace quarrytide {

namespace {

// A live time when the row has one, else the finished text.
Html live_or_text(const std::optional<Timestamp>& since, const std::string& text, Timestamp now) {
  if (since) return time_markup(last_time::Span{*since}, now);
  return Html{html_escaped(text)};
}

RenderValues row_values(const RunRow& row, Timestamp now) {
  std::vector<RenderValues> using_tags;
  for (const auto& held : row.holding) using_tags.push_back(RenderValues().set("text", held));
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
      .set("start", time_markup(last_time::Past{row.started.at}, now))
      .set("wait", live_or_text(row.waiting_since, row.waited, now))
      .set("duration", live_or_text(row.working_since, row.duration, now))
      .set("trigger", trigger_word(row.trigger))
      .set("holder", row.waiting_for.value_or(""))
      .set("holder_link", row.link.value_or(""))
      .set("using", std::move(using_tags))
      .set("active", !row.live.empty())
      .set("result", row.status_text)
      .set("copy_label", button_text(ButtonText::CopyThis, {{"text", row.status_text}}));
  return values;
}

}  // namespace

Html time_markup(const LastTime& value, Timestamp now) {
  Html markup;
  last_time_html(value, now, markup.text);
  return markup;
}

std::expected<void, TemplateError> render_runs_table(const std::vector<RunRow>& rows, bool collection_column,
                                                     Timestamp now, const RenderValues& values, std::string& out) {
  std::vector<RenderValues> row_list;
  for (const auto& row : rows) row_list.push_back(row_values(row, now));
  RenderValues table = values;
  table.set("collection_column", collection_column).set("rows", std::move(row_list));
  return render_page_template("runs_table.html", table, out);
}

}  // namespace quarrytide
