/*
 * Renders the home page's content from a loaded HomePageModel. Each collection becomes a set of
 * template values with its repositories as nested rows, and the page values add the notices, the
 * action button values and the recent runs table before collections_overview.html runs. One
 * NextChange is passed through every helper, and each shown age or time cell lowers it, so the
 * returned time is the earliest moment any visible text would read differently.
 * render_overview_in_layout starts it from the model's changes_at and turns a failed render into
 * failure text.
 */
#include "ui/collections_overview.hpp"

#include "health/issue_text.hpp"
#include "runs/run_texts.hpp"
#include "runs/run_vocabulary.hpp"
#include "rustic/bin.hpp"
#include "server/route.hpp"
#include "ui/cell_values.hpp"
#include "ui/html_text.hpp"
#include "ui/page_frame.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"
#include "ui/runs_table.hpp"

namespace quarrytide {

namespace {

// `first` marks the row that carries the collection cells spanning all rows. A missing location
// becomes the empty string, both as text and in the copy button's label.
RenderValues repository_values(const RepositoryRow& row, const std::string& collection, bool first,
                               Timestamp now, NextChange& changes) {
  const std::string status_text = describe_repo_status(row.status);
  const std::string location = row.location.value_or("");
  RenderValues values;
  values.set("first", first)
      .set("location", location)
      .set("copy_label", button_text(ButtonText::CopyThis, {{"text", location}}))
      .set("icon", row.remote ? "cloud" : "disk")
      .set("listed", row.listed)
      .set("link", page_link_path(Route{.kind = RouteKind::Repo, .collection = collection, .repo = row.name}))
      .set("status_text", status_text)
      .set("level_class", row.level_class)
      .set("name", row.name)
      .set("backup_schedule", row.backup_schedule.text)
      .set("backup_class", row.backup_schedule.css_class)
      .set("check_schedule", row.check_schedule.text)
      .set("check_class", row.check_schedule.css_class)
      .set("prune_schedule", row.prune_schedule.text)
      .set("prune_class", row.prune_schedule.css_class);
  // Each of the three last-time cells may lower `changes`, so the page is refreshed when one of
  // its ages would change.
  set_time_cell(values, "last_backup", row.last_backup, now, changes);
  set_time_cell(values, "last_check", row.last_check, now, changes);
  set_time_cell(values, "last_prune", row.last_prune, now, changes);
  return values;
}

RenderValues collection_values(const CollectionView& view, Timestamp now, NextChange& changes) {
  std::vector<RenderValues> rows;
  for (const auto& repository : view.repositories) {
    // rows.empty() is true only before the first push, so with 3 repositories the rows get
    // first=true,false,false and the rowspan below is "3".
    rows.push_back(repository_values(repository, view.collection, rows.empty(), now, changes));
  }
  std::string issues;
  for (const auto& issue : view.issues) {
    // Issues A and B give "A; B"; a single issue gives just its text, and no issues give the empty
    // string.
    if (!issues.empty()) issues += "; ";
    const AgeText text = describe_issue_with_age(issue, now);
    issues += text.text;
    // Each issue's age text carries when it next reads differently, and lowering keeps the
    // earliest of these.
    changes.lower(text.changes_at);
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

// Both hints take the same directory, which is empty when the folder is absent; only
// rustic_folder_known picks the create or the write wording.
std::string profiles_hint(const HomePageModel& model) {
  const std::string dir = model.rustic_folder.value_or("");
  return model.rustic_folder_known ? hint_text(HintText::CreateProfilesIn, {{"dir", dir}})
                               : hint_text(HintText::WriteProfilesIn, {{"dir", dir}});
}

std::string runs_markup(const HomePageModel& model, const RenderValues& values, NextChange& changes) {
  std::string out;
  // Without recent runs the table is left out entirely.
  if (model.recent_runs.empty()) return out;
  // The table's only value is "base", which the overview's own render checks.
  if (!render_runs_table(model.recent_runs, true, model.now, changes, values, out)) out.clear();
  return out;
}

// Why there is no collection, said from this page: with the setup form at hand, a new computer's
// text leads to it.
std::string unconfigured_page_text(Unconfigured reason, bool setup_available) {
  // Only New with the setup form available gets this page's own wording; Gone and a New without
  // setup use the shared text.
  if (reason == Unconfigured::New && setup_available) return message_text("unconfigured-new-here");
  return write_unconfigured_text(reason);
}

}  // namespace

std::optional<Unconfigured> unconfigured_reason(const HomePageModel& model) {
  // Setup state 0 gives New and 1 gives Gone; any other value gives none, which hides the
  // unconfigured text and link.
  switch (model.setup_state) {
    case 0: return Unconfigured::New;
    case 1: return Unconfigured::Gone;
    default: return std::nullopt;
  }
}

std::expected<void, TemplateError> render_collections_overview(const HomePageModel& model,
                                                               const RenderValues& values, std::string& out,
                                                               NextChange& changes) {
  // This is a copy, so the `values` that runs_markup reads below still hold only what the caller
  // passed.
  RenderValues page = values;
  std::vector<RenderValues> collections;
  for (const auto& view : model.collections) collections.push_back(collection_values(view, model.now, changes));
  std::string waiting;
  if (model.held_for) waiting_reason_text(*model.held_for, waiting);
  const auto unconfigured = unconfigured_reason(model);
  // Every key is set in each case, with empty text when its condition fails. Gone is styled as
  // failure, New or none as warning, and the setup link shows only for New with a known rustic
  // folder.
  page.set("empty_state", model.rustic_folder.has_value())
      .set("setup_available", model.rustic_folder_known)
      .set("setup_link", page_link_path(Route{.kind = RouteKind::Setup}))
      .set("unconfigured", unconfigured.has_value())
      .set("unconfigured_class", unconfigured == Unconfigured::Gone ? "failure" : "warning")
      .set("unconfigured_text", unconfigured ? unconfigured_page_text(*unconfigured, model.rustic_folder_known) : "")
      .set("unconfigured_link", unconfigured == Unconfigured::New && model.rustic_folder_known)
      .set("profiles_hint", profiles_hint(model))
      .set("untested", model.newer_rustic.has_value())
      .set("untested_text", model.newer_rustic ? display_rustic_untested(*model.newer_rustic) : "")
      .set("waiting", model.held_for.has_value())
      .set("waiting_text", waiting)
      .set("state_notice", model.state_notice.has_value())
      .set("state_notice_text", model.state_notice ? describe_state_notice(*model.state_notice) : "")
      .set("state_notice_link", page_link_path(Route{.kind = RouteKind::StateNotice}))
      .set("any_configured", model.any_configured)
      .set("can_create", model.rustic_folder_known)
      .set("runs_link", page_link_path(Route{.kind = RouteKind::Runs}))
      .set("refresh_link", page_link_path(Route{.kind = RouteKind::Refresh}))
      .set("backup_vals", Html{hx_vals({{"kind", "backup"}})})
      .set("check_vals", Html{hx_vals({{"kind", "check"}})})
      .set("prune_vals", Html{hx_vals({{"kind", "prune"}})})
      .set("collections", std::move(collections))
      .set("runs_table", Html{runs_markup(model, values, changes)});
  return render_page_template("collections_overview.html", page, out);
}

events_page::Content render_overview_in_layout(const HomePageModel& model, std::string_view base) {
  std::string out;
  NextChange changes(model.changes_at);
  auto rendered = render_collections_overview(model, RenderValues().set("base", base), out, changes);
  // On failure the partly appended output is replaced by the failure text, while the change time
  // gathered so far is still returned.
  if (!rendered) out = content_or_failure(std::unexpected(rendered.error()));
  return {std::move(out), changes.at()};
}

}  // namespace quarrytide
