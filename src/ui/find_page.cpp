/*
 * Serves the find page: it reads the searched name and the first hit to show, searches the
 * repository's snapshots for that name, cuts the grouped hits down to one window, and renders them
 * with links to each snapshot and its download. find_task drives the flow. It resolves the
 * collection and repository from a configuration snapshot and searches only for a non-blank
 * trimmed name. It passes the groups through keep_hits and then render_find_page, which reshapes
 * each hit's note with find_note_with_unit. A failed search is shown on the page as its error; an
 * unknown collection or repository answers not found.
 */
#include "ui/find_page.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/byte_size.hpp"
#include "base/time_text.hpp"
#include "base/try.hpp"
#include "engine/snapshot_browse.hpp"
#include "base/utf8_text.hpp"
#include "profiles/configuration.hpp"
#include "server/route.hpp"
#include "server/server_context.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"
#include "ui/snapshot_page.hpp"
#include "web/form_body.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

std::expected<FindQuery, std::string> read_find_query(std::string_view query) {
  auto pairs = QT_TRY(read_form_pairs(query));
  FindQuery read;
  bool name_seen = false;
  bool from_seen = false;
  for (auto& [key, value] : pairs) {
    if (key == "name") {
      // std::exchange sets the flag and returns its old value, so the first `name` is accepted and
      // any later one is refused.
      if (std::exchange(name_seen, true)) return std::unexpected(std::string("duplicate field `name`"));
      // rustic's argument would end at a NUL, and its output is read line by line.
      if (value.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
        return std::unexpected(std::string("invalid character in field `name`"));
      }
      read.name = std::move(value);
    } else if (key == "from") {
      // The `from` key shares the same guard pattern: its seen flag is handed to read_from_field
      // together with the target. Keys other than `name` and `from` are ignored.
      QT_TRY_VOID(read_from_field(value, from_seen, read.from));
    }
  }
  return read;
}

RowWindow keep_hits(std::vector<FindGroup>& groups, std::size_t from) {
  std::size_t total = 0;
  for (const FindGroup& group : groups) total += group.hits.size();
  // Hits are counted across all groups in order, and the window is chosen over that total.
  const RowWindow window = row_window(total, from);
  // Each group's hits are rows from `start` on; a group keeps those inside the window.
  std::size_t start = 0;
  std::vector<FindGroup> kept;
  for (FindGroup& group : groups) {
    const std::size_t end = start + group.hits.size();
    // Both window ends are clamped into this group's row range and made relative to it. With
    // groups of 3 and 4 hits and a window of rows 2 to 5, the first group (rows 0 to 3) keeps hit
    // 2 only, and the second (rows 3 to 7) keeps its hits 0 and 1.
    const std::size_t first = std::clamp(window.first, start, end) - start;
    const std::size_t last = std::clamp(window.end, start, end) - start;
    start = end;
    // A group wholly outside the window clamps both ends to the same bound and is dropped, as is a
    // group with no hits.
    if (first == last) continue;
    // The tail is erased before the head so that `last`, counted from the group's original start,
    // still points at the right hit.
    group.hits.erase(group.hits.begin() + static_cast<std::ptrdiff_t>(last), group.hits.end());
    group.hits.erase(group.hits.begin(), group.hits.begin() + static_cast<std::ptrdiff_t>(first));
    kept.push_back(std::move(group));
  }
  // The kept groups replace the input in their original order, so the moved-from entries never
  // remain.
  groups = std::move(kept);
  return window;
}

std::string find_note_with_unit(std::string_view note) {
  // The fields before the time: mode, user, group and size, each ending at a run of spaces.
  std::size_t at = 0;
  const auto skip_spaces = [&] {
    while (at < note.size() && note[at] == ' ') ++at;
  };
  const auto next_field = [&] {
    skip_spaces();
    const std::size_t start = at;
    while (at < note.size() && note[at] != ' ') ++at;
    return note.substr(start, at - start);
  };
  // Skips the mode, user and group fields.
  for (int field = 0; field < 3; ++field) next_field();
  // The comma operator skips the spaces before the size first, so `size_start` marks where the
  // size text begins; everything before it is kept as written.
  const std::size_t size_start = (skip_spaces(), at);
  const std::string_view size = next_field();
  std::uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), bytes);
  // An empty size, a non-number, or digits followed by more text (a size field of "12k") leaves
  // the whole note unchanged.
  if (size.empty() || error != std::errc() || end != size.data() + size.size()) return std::string(note);
  // rustic writes the time in UTC; the page shows it in its own zone.
  const auto time = node_minute(note);
  // With a parsed time, everything after the size is replaced by two spaces and the local time;
  // without one, the rest of the note follows the size as written.
  return std::string(note.substr(0, size_start)) + byte_size_text(bytes) +
         (time ? "  " + format_local_minute(*time) : std::string(note.substr(at)));
}

std::expected<std::string, TemplateError> render_find_page(const FindPage& page, std::string_view base) {
  std::vector<RenderValues> groups;
  for (const FindGroup& group : page.groups) {
    // Every hit of a group links to the same snapshot route, built from the group's `snapshots`
    // value; the download route differs only in its kind.
    Route snapshot{.kind = RouteKind::Snapshot, .collection = page.collection, .repo = page.repository,
                   .snapshot = group.snapshots};
    Route download = snapshot;
    download.kind = RouteKind::SnapshotDownload;
    std::vector<RenderValues> matches;
    for (const FindHit& hit : group.hits) {
      RenderValues match;
      // A hit is marked as a directory when its note starts with 'd', the first letter of the mode
      // field.
      match.set("path", hit.path).set("info", find_note_with_unit(hit.note)).set("dir", hit.note.starts_with('d'));
      matches.push_back(std::move(match));
    }
    RenderValues values;
    values.set("id", group.snapshots)
        .set("time", group.time)
        .set("link", page_link_path(snapshot))
        .set("download", page_link_path(download))
        .set("more", group.more > 0 ? hint_text(HintText::MoreHolding, {{"more", group.more}}) : "")
        .set("matches", std::move(matches));
    groups.push_back(std::move(values));
  }
  // The found-nowhere hint needs a searched name, no error and no groups, so neither a blank form
  // nor a failed search claims that the name is absent.
  const bool nowhere = !page.error && page.groups.empty() && !page.name.empty();
  RenderValues values;
  values.set("base", base)
      .set("collection_link", page_link_path(Route{.kind = RouteKind::Collection, .collection = page.collection}))
      .set("repo_link",
           page_link_path(Route{.kind = RouteKind::Repo, .collection = page.collection, .repo = page.repository}))
      .set("dialog_link", page_link_path(Route{.kind = RouteKind::NewRun, .collection = page.collection}))
      .set("collection_label", page.collection_label)
      .set("repository", page.repository)
      .set("heading", heading_text(HeadingText::FindIn, {{"repo", page.repository}}))
      .set("name", page.name)
      .set("error", page.error.value_or(""))
      .set("nowhere", nowhere ? hint_text(HintText::FoundNowhere, {{"collection", page.collection_label}}) : "")
      .set("groups", std::move(groups));
  // The window's own values are added with the name as an extra pair.
  set_row_window(values, page.window, {{"name", page.name}});
  return render_browse_template("find_page.html", values);
}

TaskAnswer find_task(ServerContext& server, const BrowsePlace& place, const FindQuery& query, const PageChrome& chrome) {
  const std::string& collection = place.collection;
  const std::string& repository = place.repository;
  const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  // A missing configuration or an unknown collection leaves `found` empty, and an unknown
  // repository leaves `profile` null; all three give the same repository-not-found answer.
  const std::optional<Collection> found = configuration ? find_collection(*configuration, collection) : std::nullopt;
  const ProfileModel* profile = found ? found->find_repository(repository) : nullptr;
  if (profile == nullptr) return std::unexpected(web_error::NotFound{Missing{.kind = MissingKind::Repository}});

  FindPage page;
  page.collection = collection;
  page.collection_label = found->label;
  page.repository = repository;
  // The name is trimmed before the blank check, so a name of only spaces shows the empty form
  // without searching.
  page.name = std::string(trim_white_space(query.name));
  if (!page.name.empty()) {
    // The search is given the collection's own profile sources, with the repository built from the
    // profile that was found.
    auto groups = find_in_snapshots(*configuration, Repository{profile}, found->profile->sources, page.name);
    if (!groups) {
      // A failed search becomes the page's error, and the window keeps its default.
      page.error = std::move(groups.error());
    } else {
      page.groups = std::move(*groups);
      page.window = keep_hits(page.groups, query.from);
    }
  }
  const std::string title = button_text(ButtonText::Find) + " | " + page.repository + " | " + page.collection_label;
  // The rendered content, or its template failure, goes to browse_page_answer along with the title
  // and the place's login state and base.
  return browse_page_answer(chrome, title, place.logged_in, place.base, render_find_page(page, place.base));
}

Handler find_handler(std::shared_ptr<ServerContext> server, PageChrome chrome) {
  // browse_page_handler joins the two steps: read_find_query reads the query, and find_task
  // receives what it returns.
  return browse_page_handler(std::move(server), std::move(chrome), read_find_query, find_task);
}

}  // namespace quarrytide
