/*
 * Builds and renders the dialogs that GET runs/new opens: the restore dialog for a restore or test
 * restore, the re-create dialog for a repository, and the replace question that the run start asks
 * before a restore in place. The data functions take a configuration snapshot, look up the
 * collection and fill plain structs. The render functions turn those structs into RenderValues for
 * a named page template. new_run_dialog_task chooses the dialog by the query's kind, turns a
 * Missing into a NotFound web error, and wraps the fragment in the page layout unless the request
 * came from htmx. The handler parses the query string first and does the rest as a task on the
 * blocking pool.
 */
#include "ui/run_dialogs.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/snapshot_listing.hpp"
#include "profiles/collection.hpp"
#include "rustic/snapshot.hpp"
#include "server/background_listings.hpp"
#include "server/route.hpp"
#include "server/server_context.hpp"
#include "state/inventory.hpp"
#include "base/try.hpp"
#include "ui/page_answer.hpp"
#include "ui/page_templates.hpp"
#include "web/form_body.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

// The paths of the snapshot as the repository's stored listing holds them; none when it is not
// listed or has no such snapshot.
std::vector<std::string> snapshot_paths(const Configuration& configuration, std::string_view collection,
                                        std::string_view repo, std::string_view snapshot) {
  // Without a state store there is no stored listing to read.
  if (!configuration.services->store) return {};
  const SharedInventory inventory = read_inventory(*configuration.services->store, collection, repo);
  if (!inventory || !inventory->result) return {};
  for (const auto& listed : inventory->result->snapshots) {
    // The snapshot is matched by the whole id text, so a shortened id finds nothing and gives no
    // paths.
    if (listed.id.text == snapshot) return listed.paths;
  }
  return {};
}

std::vector<RenderValues> name_rows(const std::vector<std::string>& names, std::string_view selected = {}) {
  std::vector<RenderValues> rows;
  // Each row says whether its name equals `selected`, which lets the template preselect the
  // query's repository.
  for (const auto& name : names) rows.push_back(RenderValues().set("name", name).set("selected", name == selected));
  return rows;
}

}  // namespace

std::expected<RestoreDialog, Missing> new_run_dialog_data(const ServerContext& server, std::string_view collection,
                                                          const ActionForm& query) {
  // Only restore and test restore have a restore dialog. new_run_dialog_task sends Recreate to
  // dialog_state instead.
  if (query.kind != RunKind::Restore && query.kind != RunKind::TestRestore) {
    return std::unexpected(Missing{.kind = MissingKind::RunKind});
  }
  const auto configuration = configuration_snapshot(server);
  const std::optional<Collection> found =
      configuration ? find_collection(*configuration, collection) : std::optional<Collection>();
  if (!found) return std::unexpected(Missing{.kind = MissingKind::Collection});
  RestoreDialog dialog;
  dialog.source = query.source;
  // The dialog uses the configuration's name for the collection, not the text from the URL.
  dialog.collection = found->name();
  dialog.repositories = collection_repository_names(*found);
  dialog.repo = query.repo;
  dialog.snapshot = query.snapshot;
  // This takes the first short_id_length characters, or the whole id when it is shorter.
  dialog.short_snapshot = query.snapshot.substr(0, std::min(query.snapshot.size(), short_id_length));
  dialog.path = query.path;
  // An explicit path wins. Without one, a snapshot lists its stored paths. With neither, `paths`
  // stays empty.
  if (!query.path.empty()) {
    dialog.paths = {query.path};
  } else if (!query.snapshot.empty()) {
    dialog.paths = snapshot_paths(*configuration, dialog.collection, query.repo, query.snapshot);
  }
  for (const auto& source : found->profile->sources) {
    // Each source's snapshot paths become one line of text, such as "/home, /etc".
    dialog.source_texts.push_back(fmt::format("{}", fmt::join(source_snapshot_path(source), ", ")));
  }
  dialog.test_restore = query.kind == RunKind::TestRestore;
  return dialog;
}

std::expected<RecreateDialog, Missing> dialog_state(const ServerContext& server, std::string_view collection,
                                                    std::string_view repository) {
  const auto configuration = configuration_snapshot(server);
  const std::optional<Collection> found =
      configuration ? find_collection(*configuration, collection) : std::optional<Collection>();
  if (!found) return std::unexpected(Missing{.kind = MissingKind::Collection});
  // A name that is not one of the collection's repositories is refused as Missing Repository.
  if (found->find_repository(repository) == nullptr) return std::unexpected(Missing{.kind = MissingKind::Repository});
  RecreateDialog dialog;
  dialog.collection = found->name();
  dialog.repository = std::string(repository);
  // The primary repository is the one that carries the collection's own name.
  const bool primary = repository == found->name();
  for (auto& name : collection_repository_names(*found)) {
    // Choices leave out the repository being re-created and the primary.
    if (name != repository && name != found->name()) dialog.choices.push_back(std::move(name));
  }
  // Example with repositories home (the primary), usb and cloud. Re-creating usb offers cloud with
  // the FromPrimary hint. Re-creating home offers usb and cloud with NewestTarget. A primary with
  // no other repository gets CreatedEmpty.
  dialog.hint = !primary ? HintText::FromPrimary : dialog.choices.empty() ? HintText::CreatedEmpty : HintText::NewestTarget;
  return dialog;
}

std::expected<void, TemplateError> render_restore_dialog(const RestoreDialog& dialog, std::string_view base,
                                                         std::string& out) {
  std::vector<RenderValues> paths;
  for (const auto& path : dialog.paths) paths.push_back(RenderValues().set("path", path));
  std::vector<RenderValues> sources;
  for (std::size_t i = 0; i < dialog.source_texts.size(); ++i) {
    sources.push_back(RenderValues()
                          .set("index", std::to_string(i))
                          .set("selected", dialog.source == i)
                          .set("text", dialog.source_texts[i]));
  }
  RenderValues values;
  values.set("base", base)
      .set("post_link", page_link_path(Route{.kind = RouteKind::CollectionRuns, .collection = dialog.collection}))
      .set("repo", dialog.repo)
      .set("snapshot", dialog.snapshot)
      .set("short_snapshot", dialog.short_snapshot)
      .set("repositories", name_rows(dialog.repositories, dialog.repo))
      .set("paths", std::move(paths))
      .set("path", dialog.path)
      .set("sources", std::move(sources))
      .set("test_restore", dialog.test_restore);
  return render_page_template("restore_dialog.html", values, out);
}

std::expected<void, TemplateError> render_replace_question(const ReplaceQuestion& question, std::string_view base,
                                                           std::string& out) {
  std::vector<RenderValues> fields;
  // Each kept field becomes a name/value pair for the template to post again.
  for (const auto& [name, value] : question.fields) fields.push_back(RenderValues().set("name", name).set("value", value));
  std::vector<RenderValues> names;
  for (const auto& name : question.names) {
    // Only files marked newer here get the NewerHere hint; the others get an empty text.
    names.push_back(RenderValues().set("name", name.name).set("newer", name.newer_here ? hint_text(HintText::NewerHere) : ""));
  }
  const auto count = static_cast<std::int64_t>(question.count);
  // The files beyond the listed names, never below zero. A count of 12 with 10 names gives 2 and a
  // MoreReplaced line. A count of 3 with 3 names gives 0 and no line.
  const auto more = static_cast<std::int64_t>(question.count - std::min<std::uint64_t>(question.count, question.names.size()));
  RenderValues values;
  values.set("base", base)
      .set("post_link", question.post_path)
      .set("fields", std::move(fields))
      .set("question", hint_text(HintText::WouldReplace, {{"count", count}}))
      .set("names", std::move(names))
      .set("more", more > 0 ? hint_text(HintText::MoreReplaced, {{"more", more}}) : std::string())
      .set("confirm", button_text(ButtonText::RestoreReplacing, {{"count", count}}));
  return render_page_template("restore_replace.html", values, out);
}

std::expected<void, TemplateError> render_recreate_dialog(const RecreateDialog& dialog, std::string_view base,
                                                          std::string& out) {
  RenderValues values;
  values.set("base", base)
      .set("post_link", page_link_path(Route{
                            .kind = RouteKind::RepoRuns, .collection = dialog.collection, .repo = dialog.repository}))
      .set("heading", button_text(ButtonText::RecreateThis, {{"repo", dialog.repository}}))
      .set("hint", hint_text(dialog.hint))
      .set("choices", name_rows(dialog.choices));
  return render_page_template("recreate_dialog.html", values, out);
}

TaskAnswer new_run_dialog_task(const ServerContext& server, const std::string& collection, const ActionForm& query,
                               const std::string& base, bool htmx, bool logged_in, const PageChrome& chrome) {
  const auto configuration = configuration_snapshot(server);
  const std::optional<Collection> found =
      configuration ? find_collection(*configuration, collection) : std::optional<Collection>();
  const bool recreate = query.kind == RunKind::Recreate;
  const std::string title = button_text(recreate ? ButtonText::Recreate : ButtonText::Restore) + " | " +
                            (found ? found->name() : collection);
  std::string content;
  std::expected<void, TemplateError> rendered;
  if (recreate) {
    // A Missing result is wrapped as web_error::NotFound and returned, so nothing is rendered.
    const auto dialog = QT_TRY_WITH(dialog_state(server, collection, query.repo), wrap_error<web_error::NotFound>);
    rendered = render_recreate_dialog(dialog, base, content);
  } else {
    const auto dialog = QT_TRY_WITH(new_run_dialog_data(server, collection, query), wrap_error<web_error::NotFound>);
    rendered = render_restore_dialog(dialog, base, content);
  }
  // A template failure does not fail the answer. The content becomes content_or_failure's text and
  // is sent like the dialog.
  if (!rendered) content = content_or_failure(std::unexpected(rendered.error()));
  if (htmx) return html_response(std::move(content));
  // Without htmx the fragment is wrapped in a whole page using the title above.
  return page_answer(wrap_in_layout(chrome, title, std::nullopt, logged_in, base, std::move(content)));
}

Handler new_run_form_handler(std::shared_ptr<ServerContext> server, PageChrome chrome) {
  // The chrome is moved once into a shared pointer, so the handler and each task it queues share
  // it.
  return [server = std::move(server), chrome = std::make_shared<const PageChrome>(std::move(chrome))](
             WebRequest& request, Respond respond) {
    auto pairs = read_form_pairs(request.query);
    // A query string that cannot be parsed and one that is not an action form both end in the same
    // 400.
    auto query = pairs ? deserialize_action_form(*pairs) : std::unexpected(pairs.error());
    if (!query) {
      respond(plain_text_response(400, query_string_refusal(query.error())));
      return;
    }
    std::string base = request_base_path(request);
    std::string collection(request.parameter("collection").value_or(""));
    // Only the presence of the hx-request header counts, not its value.
    const bool htmx = request.headers.get("hx-request").has_value();
    // Only session access counts as logged in for the layout.
    const bool logged_in = request.access == Access::Session;
    answer_from_blocking_task(request, std::move(respond),
                              [server, chrome, base = std::move(base), collection = std::move(collection),
                               query = std::move(*query), htmx, logged_in] {
                                return new_run_dialog_task(*server, collection, query, base, htmx, logged_in,
                                                           *chrome);
                              });
  };
}

}  // namespace quarrytide
