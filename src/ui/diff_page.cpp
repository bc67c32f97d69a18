/*
 * Builds the diff page of one snapshot. The task finds the snapshot in the repository's stored
 * inventory, takes the newest older snapshot with the same set of paths, and has rustic diff the
 * two. It keeps only the window of changed paths that the query's `from` selects. For each shown
 * row, one FolderLookup per snapshot tells whether the path was a folder, loading that snapshot's
 * listing through the listing cache on first use. render_diff_page turns the DiffPage into
 * template values and links.
 */
#include "ui/diff_page.hpp"

#include <algorithm>
#include <utility>

#include "base/time_text.hpp"
#include "engine/run_words.hpp"
#include "profiles/configuration.hpp"
#include "rustic/snapshot.hpp"
#include "server/listing_cache.hpp"
#include "server/route.hpp"
#include "server/server_context.hpp"
#include "state/inventory.hpp"
#include "ui/page_templates.hpp"
#include "ui/page_texts.hpp"
#include "ui/snapshot_page.hpp"
#include "web/form_body.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

// Order and duplicates are ignored, so {"/b","/a","/a"} and {"/a","/b"} give the same set.
std::vector<std::string> path_set(const Snapshot& snapshot) {
  std::vector<std::string> paths = snapshot.paths;
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// The folders among a snapshot's changed paths, from its listing (none when it cannot be listed).
class FolderLookup {
 public:
  // Holds references to the server, configuration and repository, so it must not outlive them. No
  // listing is loaded here.
  FolderLookup(ServerContext& server, const Configuration& configuration, const Repository& repository,
               std::string id, bool windows_form)
      : server_(server), configuration_(configuration), repository_(repository), id_(std::move(id)),
        windows_form_(windows_form) {}

  // Leading slashes are stripped before the lookup, so "//home/a" and "home/a" give the same
  // answer.
  bool is_folder(std::string_view path) {
    // The listing is fetched once, through the cache keyed by profile name and snapshot id. A
    // failed load becomes an empty listing, which answers false for every path and is never loaded
    // again.
    if (!listing_) {
      auto loaded = cached_listing(*server_.listing_cache, ListingKey{repository_.profile_name(), id_}, [&] {
        return load_snapshot_listing(configuration_, repository_, id_, windows_form_);
      });
      listing_ = loaded ? *loaded : std::make_shared<const SnapshotListing>();
    }
    while (path.starts_with('/')) path.remove_prefix(1);
    // Every listed directory is a key of its own.
    return listing_->has_folder(path);
  }

 private:
  ServerContext& server_;
  const Configuration& configuration_;
  const Repository& repository_;
  std::string id_;
  bool windows_form_;
  SharedListing listing_;
};

}  // namespace

bool same_paths_and_older(const Snapshot& target, const Snapshot& candidate) {
  // The time must be strictly earlier, so the target itself and any snapshot of the same time
  // never qualify.
  return candidate.time < target.time && path_set(candidate) == path_set(target);
}

const Snapshot* previous_snapshot(const Snapshot& target, const std::vector<Snapshot>& snapshots) {
  const Snapshot* chosen = nullptr;
  for (const Snapshot& candidate : snapshots) {
    if (!same_paths_and_older(target, candidate)) continue;
    // Replacing on equal times lets the later tied snapshot win. With target time 10 and
    // candidates at 5, 8 and 8 in that order, the second 8 is chosen. The result is null when none
    // qualifies.
    if (chosen == nullptr || !(candidate.time < chosen->time)) chosen = &candidate;
  }
  return chosen;
}

std::expected<std::string, TemplateError> render_diff_page(const DiffPage& page, std::string_view base) {
  const auto snapshot_route = [&](RouteKind kind, std::string_view id) {
    return page_link_path(Route{.kind = kind, .collection = page.collection, .repo = page.repository, .snapshot = id});
  };
  const std::string added = describe_change(ChangeKind::Added);
  const std::string removed = describe_change(ChangeKind::Removed);
  std::vector<RenderValues> changes;
  for (const ChangeRow& row : page.changes) {
    const std::string& kind = row.change.change;
    RenderValues values;
    // Rows are classed by comparing the change text with the described Added and Removed words:
    // added is success, removed is failure, and anything else is warning. A before version exists
    // only with a previous snapshot and a path that was not added.
    values.set("dot", kind == added ? "success" : kind == removed ? "failure" : "warning")
        .set("kind", kind)
        .set("path", row.change.path)
        .set("before", page.previous.has_value() && kind != added)
        .set("before_dir", row.folder_before)
        .set("after", kind != removed)
        .set("after_dir", row.folder_after);
    changes.push_back(std::move(values));
  }
  std::vector<RenderValues> notes;
  for (const std::string& note : page.notes) {
    RenderValues values;
    values.set("text", note);
    notes.push_back(std::move(values));
  }
  // Without a previous snapshot this is empty, and so is the short id below. The cap keeps an id
  // shorter than short_id_length whole.
  const std::string previous = page.previous.value_or("");
  RenderValues values;
  values.set("base", base)
      .set("collection_link", page_link_path(Route{.kind = RouteKind::Collection, .collection = page.collection}))
      .set("repo_link",
           page_link_path(Route{.kind = RouteKind::Repo, .collection = page.collection, .repo = page.repository}))
      .set("snapshot_link", snapshot_route(RouteKind::Snapshot, page.snapshot))
      .set("previous_link", snapshot_route(RouteKind::Snapshot, previous))
      .set("previous_download", snapshot_route(RouteKind::SnapshotDownload, previous))
      .set("current_download", snapshot_route(RouteKind::SnapshotDownload, page.snapshot))
      .set("collection_label", page.collection_label)
      .set("repository", page.repository)
      .set("short_id", page.short_id)
      .set("heading", heading_text(HeadingText::ChangesIn, {{"snapshot", page.short_id}}))
      .set("previous", page.previous.has_value())
      .set("previous_short", previous.substr(0, std::min(previous.size(), short_id_length)))
      .set("previous_time", page.previous_time)
      .set("notes", std::move(notes))
      .set("error", page.error.value_or(""))
      .set("changes", std::move(changes))
      .set("nothing_changed", !page.error && page.previous.has_value());
  set_row_window(values, page.window, {});
  return render_browse_template("diff_page.html", values);
}

TaskAnswer diff_page_task(ServerContext& server, const BrowsePlace& place, const BrowseQuery& query,
                          const PageChrome& chrome) {
  const std::string& collection = place.collection;
  const std::string& repository = place.repository;
  const std::string& snapshot = place.snapshot;
  const auto no_snapshot = [] {
    return std::unexpected(web_error::NotFound{Missing{.kind = MissingKind::Snapshot}});
  };
  // The id is checked before the store is read, so a malformed id is a 404 without any read.
  if (!check_snapshot_id(snapshot)) return no_snapshot();
  std::shared_ptr<const Configuration> configuration = configuration_snapshot(server);
  // A missing configuration, store or stored listing, and a failed listing, all end in the same
  // missing-snapshot 404.
  if (!configuration || !configuration->services->store) return no_snapshot();
  const SharedInventory inventory = read_inventory(*configuration->services->store, collection, repository);
  if (!inventory || !inventory->result) return no_snapshot();
  const auto& snapshots = inventory->result->snapshots;
  const auto target = std::ranges::find_if(snapshots, [&](const Snapshot& s) { return s.id.text == snapshot; });
  if (target == snapshots.end()) return no_snapshot();
  // Null when no older snapshot has the same paths. The page then names no previous snapshot and
  // has no rows or error.
  const Snapshot* previous = previous_snapshot(*target, snapshots);

  DiffPage page;
  page.collection = collection;
  page.repository = repository;
  page.snapshot = snapshot;
  page.short_id = target->id.text.substr(0, short_id_length);
  if (previous != nullptr) {
    page.previous = previous->id.text;
    page.previous_time = format_local_minute(previous->time);
    // When a previous snapshot exists, this later configuration read is the one used for the
    // profile, the diff and the label below.
    configuration = configuration_snapshot(server);
    const std::optional<Collection> found = find_collection(*configuration, collection);
    const ProfileModel* profile = found ? found->find_repository(repository) : nullptr;
    // If the collection or repository is no longer configured, the page names the previous
    // snapshot but has no rows and no error.
    if (profile != nullptr) {
      const Repository repo{profile};
      const bool windows_form = windows_form_snapshot(target->paths);
      auto diff = snapshot_diff(*configuration, repo, previous->id.text, snapshot, windows_form);
      if (!diff) {
        page.error = std::move(diff.error());
      } else {
        page.notes = std::move(diff->summary);
        // Only the rows in the window become ChangeRows, so folder lookups, and the listing loads
        // they start, happen only for the paths on this page.
        page.window = row_window(diff->changed.size(), query.from);
        FolderLookup before(server, *configuration, repo, previous->id.text, windows_form);
        FolderLookup after(server, *configuration, repo, snapshot, windows_form);
        const std::string added = describe_change(ChangeKind::Added);
        const std::string removed = describe_change(ChangeKind::Removed);
        for (std::size_t i = page.window.first; i < page.window.end; ++i) {
          ChangedPath& change = diff->changed[i];
          ChangeRow row;
          // The && skips the lookup for added paths, so a page of only added paths never loads the
          // previous snapshot's listing.
          row.folder_before = change.change != added && before.is_folder(change.path);
          row.folder_after = change.change != removed && after.is_folder(change.path);
          // Both lookups read the path before the change is moved into the row.
          row.change = std::move(change);
          page.changes.push_back(std::move(row));
        }
      }
    }
  }
  page.collection_label = collection_label(*configuration, collection);
  const std::string title =
      button_text(ButtonText::Changes) + " | " + page.short_id + " | " + page.repository + " | " + page.collection_label;
  return browse_page_answer(chrome, title, place.logged_in, place.base, render_diff_page(page, place.base));
}

Handler diff_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome) {
  return browse_page_handler(std::move(server), std::move(chrome), read_browse_query, diff_page_task);
}

}  // namespace quarrytide
