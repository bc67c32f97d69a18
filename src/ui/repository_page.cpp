/*
 * Renders the repository page. The task reads the change counter, loads the page model and wraps
 * the rendered content in the layout; it answers not-found when no model comes back.
 * render_repository_page turns the model into template values, with one value set per snapshot
 * built by snapshot_values, and fills repository_page.html. render_repository_in_layout turns a
 * template failure into content. The handler passes the task to the shared browse-page handler
 * together with read_browse_query.
 */
#include "ui/repository_page.hpp"

#include <utility>
#include <vector>

#include "base/i18n.hpp"
#include "ui/cell_values.hpp"
#include "health/issue_text.hpp"
#include "server/route.hpp"
#include "server/server_context.hpp"
#include "ui/html_text.hpp"
#include "ui/page_answer.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"
#include "ui/snapshot_page.hpp"
#include "web/form_body.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

// Builds one snapshot's values. The download link reuses the snapshot route with only its kind
// switched. The query reads "repo=<encoded repo>&snapshot=<id>", so every row of one page carries
// the same encoded repository.
RenderValues snapshot_values(const SnapshotRow& row, const RepositoryPage& page, const std::string& query_repo) {
  const Route snapshot{
      .kind = RouteKind::Snapshot, .collection = page.collection, .repo = page.repository, .snapshot = row.id};
  Route download = snapshot;
  download.kind = RouteKind::SnapshotDownload;
  RenderValues values;
  values.set("link", page_link_path(snapshot))
      .set("download", page_link_path(download))
      .set("query", "repo=" + query_repo + "&snapshot=" + row.id)
      .set("short_id", row.short_id)
      .set("time", row.time)
      .set("host", row.host)
      .set("paths", row.paths)
      .set("files", row.files);
  // Both are byte counts from the snapshot's summary; they are 0 when the snapshot had none.
  set_size_cell(values, "size", row.size);
  set_size_cell(values, "added", row.added);
  return values;
}

}  // namespace

std::expected<void, TemplateError> render_repository_page(const RepositoryPage& page, std::string_view base,
                                                          std::string& out) {
  // Encoded once here because every snapshot row's query embeds it.
  const std::string query_repo = query_encoded(page.repository);
  std::vector<RenderValues> snapshots;
  snapshots.reserve(page.snapshots.size());
  for (const auto& row : page.snapshots) snapshots.push_back(snapshot_values(row, page, query_repo));
  // Without a repository row, location and status text are empty, and "has_row" lets the template
  // tell that case apart.
  const std::string location = page.repo_row ? page.repo_row->location.value_or("") : std::string();
  const std::string status_text = page.repo_row ? describe_repo_status(page.repo_row->status) : std::string();
  RenderValues values;
  // "show_empty" is true only while the listing neither failed nor still runs. The copy caption
  // and the empty hint are formatted in the current language with the location and collection
  // label.
  values.set("base", base)
      .set("collection_link", page_link_path(Route{.kind = RouteKind::Collection, .collection = page.collection}))
      .set("find_link",
           page_link_path(Route{.kind = RouteKind::Find, .collection = page.collection, .repo = page.repository}))
      .set("dialog_link", page_link_path(Route{.kind = RouteKind::NewRun, .collection = page.collection}))
      .set("collection_label", page.collection_label)
      .set("repository", page.repository)
      .set("has_row", page.repo_row.has_value())
      .set("level_class", page.repo_row ? page.repo_row->level_class : std::string())
      .set("status_text", status_text)
      .set("location", location)
      .set("copy_label", button_text(ButtonText::CopyThis, {{"text", location}}))
      .set("icon", page.repo_row && page.repo_row->remote ? "cloud" : "disk")
      .set("listing_error", page.listing_error.value_or(""))
      .set("listing_now", page.listing_now)
      .set("snapshots", std::move(snapshots))
      .set("show_empty", !page.listing_error && !page.listing_now)
      .set("empty_hint", hint_text(HintText::NoSnapshotHere, {{"collection", page.collection_label}}));
  set_row_window(values, page.window, {});
  return render_page_template("repository_page.html", values, out);
}

std::string render_repository_in_layout(const RepositoryPage& page, std::string_view base) {
  std::string out;
  auto rendered = render_repository_page(page, base, out);
  // On failure the partly written `out` is dropped, and only the failure content is returned.
  if (!rendered) return content_or_failure(std::unexpected(rendered.error()));
  return out;
}

// A `from` of 0 becomes no start row, so the live query of the first rows carries none.
TaskAnswer repository_page_task(ServerContext& server, const BrowsePlace& place, const BrowseQuery& query,
                                const PageChrome& chrome) {
  // The counter first, so that the event stream sends every change after the data was read.
  const LiveQuery live{.collection = place.collection,
                       .repo = place.repository,
                       .from = query.from == 0 ? std::nullopt : std::optional<std::uint64_t>(query.from),
                       .v = server.changes.current().counter};
  const auto page = load_repository_page_model(server, place.collection, place.repository, query.from);
  // Every reason the model is absent ends here as one 404: no configuration or store, an unknown
  // collection, or an unknown repository.
  if (!page) return std::unexpected(web_error::NotFound{Missing{.kind = MissingKind::Repository}});
  // Uses the requested repository name and the collection's label, e.g. "offsite | Home".
  const std::string title = page->repository + " | " + page->collection_label;
  return page_answer(
      wrap_in_layout(chrome, title, live, place.logged_in, place.base, render_repository_in_layout(*page, place.base)));
}

Handler repository_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome) {
  return browse_page_handler(std::move(server), std::move(chrome), read_browse_query, repository_page_task);
}

}  // namespace quarrytide
