// GET /collections/{collection}/repos/{repo}/snapshots/{id}/diff: what changed in a snapshot
// since the newest older snapshot of the same paths, as rustic `diff` tells it, with downloads
// of each changed path as it was and as it is.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/snapshot_browse.hpp"
#include "rustic/snapshot.hpp"
#include "ui/page_frame.hpp"
#include "ui/snapshot_page.hpp"
#include "web/handlers.hpp"

namespace quarrytide {

struct ServerContext;

// Whether the candidate has the target's set of paths and an earlier time.
bool same_paths_and_older(const Snapshot& target, const Snapshot& candidate);

// The newest snapshot older than the target with its set of paths; among equal times the later
// one in the list.
const Snapshot* previous_snapshot(const Snapshot& target, const std::vector<Snapshot>& snapshots);

// One row: the change and whether the path is a folder in the snapshot before and after.
struct ChangeRow {
  ChangedPath change;
  bool folder_before = false;
  bool folder_after = false;
};

struct DiffPage {
  std::string collection;
  std::string collection_label;
  std::string repository;
  std::string snapshot;
  std::string short_id;
  std::vector<ChangeRow> changes;  // the rows of `window`
  RowWindow window;                // of all the changed paths
  std::vector<std::string> notes;
  std::optional<std::string> previous;
  std::string previous_time;
  std::optional<std::string> error;
};

[[nodiscard]] std::expected<std::string, TemplateError> render_diff_page(const DiffPage& page, std::string_view base);

// The page titled "Changes | <short id> | <repo> | <collection>", its changed paths from the
// query's `from` on (the only key of the browse pages' query that concerns it); 404
// `missing-snapshot` when the id is not one or the stored listing lacks it.
[[nodiscard]] TaskAnswer diff_page_task(ServerContext& server, const BrowsePlace& place, const BrowseQuery& query,
                                        const PageChrome& chrome);

Handler diff_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome);

}  // namespace quarrytide
