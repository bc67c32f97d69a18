/*
 * Builds the page that shows one folder of a snapshot. The query string is read into a BrowseQuery
 * and the route's parameters into a BrowsePlace; then the task runs on the blocking pool. The task
 * checks the id, finds the collection and repository, and finds the snapshot's record, from the
 * stored inventory first and otherwise from rustic. It then takes the listing through the server's
 * listing cache, picks the folder and the window of its rows, and renders the template inside the
 * layout. A missing id, repository or snapshot is answered with 404, but a listing or folder that
 * cannot be read is shown as an error on an ordinary page.
 */
#include "ui/snapshot_page.hpp"

#include <charconv>
#include <utility>

#include "base/percent_encoding.hpp"
#include "base/time_text.hpp"
#include "base/try.hpp"
#include "engine/snapshot_browse.hpp"
#include "ui/cell_values.hpp"
#include "profiles/configuration.hpp"
#include "rustic/snapshot.hpp"
#include "server/fault.hpp"
#include "server/listing_cache.hpp"
#include "server/route.hpp"
#include "server/server_context.hpp"
#include "state/inventory.hpp"
#include "ui/page_answer.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"
#include "web/form_body.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

// `text` stays empty for the kinds whose answer needs no text; only MissingKind::Text is given
// rustic's reason here.
TaskAnswer snapshot_not_found(MissingKind kind, std::string text = {}) {
  return std::unexpected(web_error::NotFound{Missing{.kind = kind, .text = std::move(text)}});
}

// The snapshot's record: the stored listing's when it holds the id exactly, else rustic's. Its
// id is the whole one when the stored listing holds exactly one snapshot of that prefix: rustic
// tells no id with a snapshot, and the Changes page looks a snapshot up by its whole id.
std::expected<Snapshot, std::string> find_snapshot(const Configuration& configuration, std::string_view collection,
                                                   const Repository& repository, std::string_view id) {
  std::optional<std::string> whole_id;
  if (configuration.services->store) {
    if (const SharedInventory inventory =
            read_inventory(*configuration.services->store, collection, repository.profile_name());
        inventory && inventory->result) {
      // Counts the stored ids that begin with the asked text. The `== 1` test keeps the first
      // match and later matches only raise the count. For example, with ids "ab12…" and "ab99…",
      // asking "ab" counts 2 and drops the whole id, while asking "ab1" counts 1 and keeps it.
      std::size_t with_prefix = 0;
      for (const Snapshot& snapshot : inventory->result->snapshots) {
        if (snapshot.id.text == id) return snapshot;
        if (snapshot.id.text.starts_with(id) && ++with_prefix == 1) whole_id = snapshot.id.text;
      }
      if (with_prefix != 1) whole_id.reset();
    }
  }
  // Rustic is still asked when the prefix was unique: the inventory gives only the whole id, and
  // the record comes from rustic. Calls go to a local sink, so they are kept nowhere.
  const RusticAccess access{configuration.services->runner.get(), configuration.rustic.binary.version};
  UnrecordedCalls sink;
  auto read = QT_TRY_WITH(read_snapshots_output(access, sink, repository.profile_name(), repository.profile->folder, id),
                          to_long_text);
  if (whole_id) read.id.text = std::move(*whole_id);
  return read;
}

}  // namespace

// `std::exchange` returns the old flag, so a second "path", "dir" or "from" is refused. Keys other
// than these three are skipped. For example, "path=%2Fa&dir=true&from=20" reads as the path "/a",
// a folder, and row 20.
std::expected<BrowseQuery, std::string> read_browse_query(std::string_view query) {
  auto pairs = QT_TRY(read_form_pairs(query));
  BrowseQuery read;
  bool path_seen = false;
  bool dir_seen = false;
  bool from_seen = false;
  for (auto& [name, value] : pairs) {
    if (name == "path") {
      if (std::exchange(path_seen, true)) return std::unexpected(std::string("duplicate field `path`"));
      read.path = std::move(value);
    } else if (name == "dir") {
      if (std::exchange(dir_seen, true)) return std::unexpected(std::string("duplicate field `dir`"));
      // Only the exact words are taken: "1", "True" or "" are refused with the value quoted.
      if (value != "true" && value != "false") {
        return std::unexpected("dir: invalid value: string \"" + value + "\", expected a boolean");
      }
      read.dir = value == "true";
    } else if (name == "from") {
      QT_TRY_VOID(read_from_field(value, from_seen, read.from));
    }
  }
  return read;
}

// A route parameter that is missing becomes an empty string, and only Access::Session counts as
// logged in.
BrowsePlace browse_place(const WebRequest& request) {
  return BrowsePlace{.base = request_base_path(request),
                     .collection = std::string(request.parameter("collection").value_or("")),
                     .repository = std::string(request.parameter("repo").value_or("")),
                     .snapshot = std::string(request.parameter("id").value_or("")),
                     .logged_in = request.access == Access::Session};
}

std::expected<void, std::string> read_from_field(std::string_view value, bool& seen, std::size_t& from) {
  if (std::exchange(seen, true)) return std::unexpected(std::string("duplicate field `from`"));
  // `from_chars` refuses a sign, an empty text and a value too large for size_t. The end check
  // refuses trailing text: "12x" parses "12" and then fails because `end` stops before "x".
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), from);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
    return std::unexpected("from: invalid value: string \"" + std::string(value) + "\", expected a row number");
  }
  return {};
}

// The link is built only when there is a next page. Each kept field is percent-encoded, with its
// slashes encoded too, and "from" comes last. For example, kept {{"path","/docs"}} with next_from
// 100 gives "?path=" plus the encoded "/docs" plus "&from=100".
void set_row_window(RenderValues& values, const RowWindow& window,
                    const std::vector<std::pair<std::string, std::string>>& kept) {
  std::string link;
  if (window.next_from) {
    link = "?";
    for (const auto& [name, value] : kept) {
      link += name + "=";
      append_percent_encoded(link, value, Slashes::Encoded);
      link += "&";
    }
    link += "from=" + std::to_string(*window.next_from);
  }
  // Both values are always set, so the template never meets a missing key on the last page.
  values.set("rows_not_shown", rows_not_shown_hint(window.rows_not_shown)).set("next_link", std::move(link));
}

std::expected<std::string, TemplateError> render_browse_template(std::string_view name, const RenderValues& values) {
  std::string out;
  QT_TRY_VOID(render_page_template(name, values, out));
  return out;
}

TaskAnswer browse_page_answer(const PageChrome& chrome, const std::string& title, bool logged_in,
                              const std::string& base, std::expected<std::string, TemplateError> content) {
  return page_answer(wrap_in_layout(chrome, title, std::nullopt, logged_in, base, content_or_failure(std::move(content))));
}

// File breaks out of the switch to the shared return, so any value the switch does not name also
// reads "file".
std::string_view entry_kind_words(EntryKind kind) {
  switch (kind) {
    case EntryKind::Dir:
      return "dir";
    case EntryKind::Symlink:
      return "symlink";
    case EntryKind::File:
      break;
  }
  return "file";
}

// Every link except the diff link copies this route and changes only its kind, so those links keep
// the id as it was asked.
std::expected<std::string, TemplateError> render_snapshot_page(const SnapshotPage& page, std::string_view base) {
  const Route snapshot{
      .kind = RouteKind::Snapshot, .collection = page.collection, .repo = page.repository, .snapshot = page.snapshot};
  const auto link = [&](RouteKind kind) {
    Route route = snapshot;
    route.kind = kind;
    return page_link_path(route);
  };
  std::vector<RenderValues> crumbs;
  // "sep" is true only for crumbs between the first and the last. With three crumbs it reads
  // false, true, false.
  for (std::size_t i = 0; i < page.crumbs.size(); ++i) {
    RenderValues crumb;
    crumb.set("name", page.crumbs[i].first)
        .set("path", page.crumbs[i].second)
        .set("sep", i > 0 && i + 1 < page.crumbs.size());
    crumbs.push_back(std::move(crumb));
  }
  std::vector<RenderValues> entries;
  entries.reserve(page.entries.size());
  for (const BrowseEntry& entry : page.entries) {
    RenderValues row;
    // Symlinks get no download link, and folders get an empty size cell in place of a size.
    row.set("dir", entry.kind == EntryKind::Dir)
        .set("download", entry.kind != EntryKind::Symlink)
        .set("icon", std::string(entry_kind_words(entry.kind)))
        .set("name", entry.name)
        .set("path", entry.path)
        .set("modified", entry.time.value_or(""));
    if (entry.kind == EntryKind::Dir) {
      set_empty_size_cell(row, "size");
    } else {
      set_size_cell(row, "size", entry.size);
    }
    entries.push_back(std::move(row));
  }
  RenderValues values;
  // The diff link takes the record's whole id when there is one, and falls back to the asked id
  // when it is empty.
  values.set("base", base)
      .set("collection_link", link(RouteKind::Collection))
      .set("repo_link", link(RouteKind::Repo))
      .set("diff_link", page_link_path(Route{.kind = RouteKind::SnapshotDiff,
                                             .collection = page.collection,
                                             .repo = page.repository,
                                             .snapshot = page.full_id.empty() ? page.snapshot : page.full_id}))
      .set("download_link", link(RouteKind::SnapshotDownload))
      .set("dialog_link", link(RouteKind::NewRun))
      .set("collection_label", page.collection_label)
      .set("repository", page.repository)
      .set("snapshot", page.snapshot)
      .set("short_id", page.short_id)
      .set("time", page.time)
      .set("crumbs", std::move(crumbs))
      .set("error", page.error.value_or(""))
      .set("entries", std::move(entries))
      .set("show_empty", !page.error && page.entries.empty());
  // The next page keeps the resolved folder as its "path", so paging stays in the same folder.
  set_row_window(values, page.window, {{"path", page.folder}});
  return render_browse_template("snapshot_page.html", values);
}

TaskAnswer snapshot_browse_task(ServerContext& server, const BrowsePlace& place, const BrowseQuery& query,
                                const PageChrome& chrome) {
  const std::string& collection = place.collection;
  const std::string& repository = place.repository;
  const std::string& snapshot = place.snapshot;
  // The id goes on rustic's command line: nothing else is looked up for a text that is not one.
  if (!check_snapshot_id(snapshot)) return snapshot_not_found(MissingKind::Snapshot);
  // Without a configuration, nothing can name the repository, so the answer is the same as for an
  // unknown repository.
  const std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  if (!configuration) return snapshot_not_found(MissingKind::Repository);
  const std::optional<Collection> found = find_collection(*configuration, collection);
  const ProfileModel* profile = found ? found->find_repository(repository) : nullptr;
  if (profile == nullptr) return snapshot_not_found(MissingKind::Repository);
  const Repository repo{profile};
  // This is the first step that may run rustic. The id check and the repository lookup come first,
  // so any text that fails them never reaches its command line.
  auto record = find_snapshot(*configuration, found->name(), repo, snapshot);
  if (!record) return snapshot_not_found(MissingKind::Text, std::move(record.error()));

  SnapshotPage page;
  page.collection = collection;
  page.collection_label = found->label;
  page.repository = repository;
  page.snapshot = snapshot;
  page.full_id = record->id.text;
  // `substr` with a count past the end keeps the whole id, so an id shorter than short_id_length
  // is used as it is.
  page.short_id = record->id.text.substr(0, short_id_length);
  page.time = format_local_minute(record->time);
  const std::string folder = resolve_browse_path(query.path, record->paths);
  page.crumbs = path_crumbs(folder);
  page.folder = folder;
  const bool windows_form = windows_form_snapshot(record->paths);
  // The cache key holds the id as asked. A snapshot asked for by a prefix and by its whole id is
  // therefore cached under two keys.
  const auto listing = cached_listing(*server.listing_cache, ListingKey{repository, snapshot}, [&] {
    return load_snapshot_listing(*configuration, repo, snapshot, windows_form);
  });
  if (!listing) {
    page.error = listing.error();
  } else {
    // The listing's folders are named without outer slashes. For example, "/a/b/" becomes "a/b"
    // and "/" becomes the empty key of the start folder.
    std::string_view key = folder;
    while (key.starts_with('/')) key.remove_prefix(1);
    while (key.ends_with('/')) key.remove_suffix(1);
    const auto entries = (*listing)->folder(key);
    if (!entries) {
      page.error = write_fault(Fault{Fault::NoDirectory{folder}});
    } else {
      // The window is counted over the whole folder, but only the rows from `window.first`, at
      // most browse_page_rows of them, become entries.
      page.window = row_window(entries->size(), query.from);
      page.entries = browse_entries(folder, *entries, browse_page_rows, page.window.first);
    }
  }
  const std::string title = page.short_id + " | " + page.repository + " | " + page.collection_label;
  return browse_page_answer(chrome, title, place.logged_in, place.base, render_snapshot_page(page, place.base));
}

Handler snapshot_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome) {
  return browse_page_handler(std::move(server), std::move(chrome), read_browse_query, snapshot_browse_task);
}

}  // namespace quarrytide
