#include "ui/collections_overview.hpp"

#include "health/issue_text.hpp"
#include "runs/run_texts.hpp"
#include "runs/run_vocabulary.hpp"
#include "rustic/bin.hpp"
#include "server/route.hpp"
#include "ui/html_text.hpp"
#include "ui/page_frame.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"

namespace quarrytide {

namespace {

std::string time_markup(const LastTime& value, Timestamp now) {
  std::string out;
  last_time_html(value, now, out);
  return out;
}

RenderValues repository_values(const OverviewRepository& row, const std::string& collection, bool first,
                               Timestamp now) {
  const std::string status_text = describe_repo_status(row.status);
  RenderValues values;
  values.set("first", first)
      .set("location", row.location)
      .set("copy_label", button_text(ButtonText::CopyThis, {{"text", row.location}}))
      .set("icon", row.remote ? "cloud" : "disk")
      .set("listed", row.listed)
      .set("link", page_link_path(Route{.kind = RouteKind::Repo, .collection = collection, .repo = row.name}))
      .set("status_text", status_text)
      .set("level_class", row.level_class)
      .set("name", row.name)
      .set("backup_schedule", row.backup_schedule.text)
      .set("backup_class", row.backup_schedule.css_class)
      .set("last_backup", Html{time_markup(row.last_backup, now)})
      .set("check_schedule", row.check_schedule.text)
      .set("check_class", row.check_schedule.css_class)
      .set("last_check", Html{time_markup(row.last_check, now)})
      .set("prune_schedule", row.prune_schedule.text)
      .set("prune_class", row.prune_schedule.css_class)
      .set("last_prune", Html{time_markup(row.last_prune, now)});
  return values;
}

RenderValues collection_values(const OverviewCollection& view, Timestamp now) {
  std::vector<RenderValues> rows;
  for (const auto& repository : view.repositories) {
    rows.push_back(repository_values(repository, view.collection, rows.empty(), now));
  }
  std::string issues;
  for (const auto& issue : view.issues) {
    if (!issues.empty()) issues += "; ";
    issues += describe_issue_with_age(issue, now);
  }
  RenderValues values;
  values.set("rows", std::move(rows))
      .set("rowspan", std::to_string(view.repositories.size()))
      .set("listing_wanted", view.listing_wanted)
      .set("level_word", result_level_word(view.level))
      .set("level_text", display_level_word(view.level))
      .set("configured", view.configured)
      .set("link", page_link_path(Route{.kind = RouteKind::Collection, .collection = view.collection}))
      .set("label", view.collection_label)
      .set("issues_text", issues);
  return values;
}

std::string profiles_hint(const OverviewModel& model) {
  const std::string dir = model.profiles_dir.value_or("");
  return model.setup_available ? hint_text(HintText::CreateProfilesIn, {{"dir", dir}})
                               : hint_text(HintText::WriteProfilesIn, {{"dir", dir}});
}

}  // namespace

std::expected<void, TemplateError> render_collections_overview(const OverviewModel& model,
                                                               const RenderValues& values, std::string& out) {
  RenderValues page = values;
  std::vector<RenderValues> collections;
  for (const auto& view : model.collections) collections.push_back(collection_values(view, model.now));
  std::string waiting;
  if (model.waiting) waiting_reason_text(*model.waiting, waiting);
  page.set("empty_state", model.profiles_dir.has_value())
      .set("setup_available", model.setup_available)
      .set("setup_link", page_link_path(Route{.kind = RouteKind::Setup}))
      .set("unconfigured", model.unconfigured.has_value())
      .set("unconfigured_class", model.unconfigured == Unconfigured::Gone ? "failure" : "warning")
      .set("unconfigured_text", model.unconfigured ? write_unconfigured_text(*model.unconfigured) : "")
      .set("profiles_hint", profiles_hint(model))
      .set("untested", model.untested_rustic.has_value())
      .set("untested_text", model.untested_rustic ? display_rustic_untested(*model.untested_rustic) : "")
      .set("waiting", model.waiting.has_value())
      .set("waiting_text", waiting)
      .set("any_configured", model.any_configured)
      .set("can_create", model.can_create)
      .set("runs_link", page_link_path(Route{.kind = RouteKind::Runs}))
      .set("refresh_link", page_link_path(Route{.kind = RouteKind::Refresh}))
      .set("backup_vals", Html{hx_vals({{"kind", "backup"}})})
      .set("check_vals", Html{hx_vals({{"kind", "check"}})})
      .set("prune_vals", Html{hx_vals({{"kind", "prune"}})})
      .set("collections", std::move(collections))
      .set("runs_table", Html{model.runs_table.value_or("")});
  return render_page_template("collections_overview.html", page, out);
}

std::string render_overview_in_layout(const OverviewModel& model, std::string_view base) {
  std::string out;
  auto rendered = render_collections_overview(model, RenderValues().set("base", base), out);
  if (!rendered) return content_or_failure(std::unexpected(rendered.error()));
  return out;
}

}  // namespace quarrytide
