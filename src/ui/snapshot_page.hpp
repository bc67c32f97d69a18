// GET /collections/{collection}/repos/{repo}/snapshots/{id}: one folder of a snapshot with its
// crumbs, its entries (folders first), a download link and a restore button each, and the link
// to the snapshot's changes. The contents come from the server's listing cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/browse_lists.hpp"
#include "ui/page_frame.hpp"
#include "web/form_body.hpp"
#include "web/handlers.hpp"

namespace quarrytide {

struct ServerContext;

// The query of the snapshot page and of its downloads.
struct BrowseQuery {
  std::string path;  // a folder or file inside the snapshot; empty for the start folder
  bool dir = false;  // the path is a folder (downloads only)
  std::size_t from = 0;  // the first row of the folder that the page shows
};

// Where a browse page's route points and who asks: what its task needs of the request, read on the
// request's thread before the task runs on the blocking pool.
struct BrowsePlace {
  std::string base;        // the request's base path
  std::string collection;  // the route's "collection"
  std::string repository;  // the route's "repo"
  std::string snapshot;    // the route's "id"; empty on a route without one
  bool logged_in = false;  // the request came with a session
};

// The place the request names.
[[nodiscard]] BrowsePlace browse_place(const WebRequest& request);

// The task of a browse page: its answer for the place and the query read from the request.
template <typename Query>
using BrowsePageTask = TaskAnswer (*)(ServerContext& server, const BrowsePlace& place, const Query& query,
                                      const PageChrome& chrome);

// The handler of a browse page (a repository, a snapshot's folder, its changes, a search): reads
// the query string with `read_query`, answering 400 with the reason when it refuses it, then runs
// `task` on the blocking pool for the request's place.
template <typename Query>
Handler browse_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome,
                            std::expected<Query, std::string> (*read_query)(std::string_view query),
                            BrowsePageTask<Query> task) {
  return [server = std::move(server), chrome = std::make_shared<const PageChrome>(std::move(chrome)), read_query,
          task](WebRequest& request, Respond respond) {
    auto query = read_query(request.query);
    if (!query) {
      respond(plain_text_response(400, query_string_refusal(query.error())));
      return;
    }
    answer_from_blocking_task(request, std::move(respond),
                              [server, chrome, task, place = browse_place(request), query = std::move(*query)] {
                                return task(*server, place, query, *chrome);
                              });
  };
}

// Reads "path", "dir" and "from" from a query string; other keys ignored. The reason when it does
// not decode, a key is given twice, "dir" is neither "true" nor "false", or "from" is not a count.
[[nodiscard]] std::expected<BrowseQuery, std::string> read_browse_query(std::string_view query);

// The named page template rendered alone.
[[nodiscard]] std::expected<std::string, TemplateError> render_browse_template(std::string_view name,
                                                                              const RenderValues& values);

// The answer of a browse page: its content (or the template's failure) in the layout, without
// live updates.
[[nodiscard]] TaskAnswer browse_page_answer(const PageChrome& chrome, const std::string& title, bool logged_in,
                                            const std::string& base, std::expected<std::string, TemplateError> content);

// Reads a query's "from" value into `from`; `seen` marks it read. The reason when it was read
// before or is not a row number.
[[nodiscard]] std::expected<void, std::string> read_from_field(std::string_view value, bool& seen, std::size_t& from);

// The template values of the window: "rows_not_shown" (the hint, or empty) and "next_link" (the
// query string of the next page: `kept` fields, encoded, then "from"; empty on the last page).
void set_row_window(RenderValues& values, const RowWindow& window,
                    const std::vector<std::pair<std::string, std::string>>& kept);

struct SnapshotPage {
  std::string collection;
  std::string collection_label;
  std::string repository;
  std::string snapshot;  // as asked for: the links keep it
  std::string full_id;   // the record's: the Changes page takes no other
  std::string short_id;
  std::string time;
  std::vector<std::pair<std::string, std::string>> crumbs;  // name, path
  std::string folder;  // the folder shown
  std::vector<BrowseEntry> entries;
  RowWindow window;  // of the folder's rows
  std::optional<std::string> error;
};

// The icon of an entry: "dir", "symlink" or "file".
std::string_view entry_kind_words(EntryKind kind);

[[nodiscard]] std::expected<std::string, TemplateError> render_snapshot_page(const SnapshotPage& page,
                                                                            std::string_view base);

// The page titled "<short id> | <repo> | <collection>". 404 `missing-snapshot` for an id that is
// not one; 404 `missing-repository` when the collection has no such repository; 404 with rustic's
// text when the snapshot is neither in the stored listing nor known to rustic. The folder's rows
// from `from` on, at most `browse_page_rows` of them.
[[nodiscard]] TaskAnswer snapshot_browse_task(ServerContext& server, const BrowsePlace& place, const BrowseQuery& query,
                                              const PageChrome& chrome);

Handler snapshot_page_handler(std::shared_ptr<ServerContext> server, PageChrome chrome);

}  // namespace quarrytide
