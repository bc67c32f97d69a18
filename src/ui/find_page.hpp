// GET /collections/{collection}/repos/{repo}/find?name=…: the search form and what rustic `find`
// found of that text in the collection's snapshots of the repository, grouped by snapshot.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/snapshot_browse.hpp"
#include "ui/page_frame.hpp"
#include "ui/snapshot_page.hpp"
#include "web/handlers.hpp"

namespace quarrytide {

struct ServerContext;

struct FindQuery {
  std::string name;      // empty when absent
  std::size_t from = 0;  // the first hit that the page shows
};

// The keys "name" and "from" of the find page's query; the reason when the query does not
// decode, gives a key twice, the name holds a NUL or a line break, or "from" is not a count.
[[nodiscard]] std::expected<FindQuery, std::string> read_find_query(std::string_view query);

struct FindPage {
  std::string collection;
  std::string collection_label;
  std::string repository;
  std::string name;              // trimmed
  std::vector<FindGroup> groups;  // the hits of `window`
  RowWindow window;               // of all the hits, counted across the groups
  std::optional<std::string> error;
};

// The window over the hits of all `groups` from `from` on; `groups` keep only its hits, and
// lose those left with none.
RowWindow keep_hits(std::vector<FindGroup>& groups, std::size_t from);

// A match's note (mode, user, group, size in bytes, time) with its size in binary units and its
// time (UTC as rustic writes it) in the local zone; a note whose fourth field is not a byte count
// stays as it is.
std::string find_note_with_unit(std::string_view note);

[[nodiscard]] std::expected<std::string, TemplateError> render_find_page(const FindPage& page, std::string_view base);

// The page titled "Find | <repo> | <collection>"; rustic runs only for a name that is not blank.
[[nodiscard]] TaskAnswer find_task(ServerContext& server, const BrowsePlace& place, const FindQuery& query,
                                   const PageChrome& chrome);

Handler find_handler(std::shared_ptr<ServerContext> server, PageChrome chrome);

}  // namespace quarrytide
