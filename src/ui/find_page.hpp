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
#include "web/handlers.hpp"

namespace quarrytide {

struct ServerContext;

// The one key "name" of the find page's query (empty when absent); the reason when the query
// does not decode, gives it twice or it holds a NUL or a line break.
[[nodiscard]] std::expected<std::string, std::string> read_find_query(std::string_view query);

struct FindPage {
  std::string collection;
  std::string collection_label;
  std::string repository;
  std::string name;              // trimmed
  std::vector<FindGroup> groups;  // at most `browse_page_rows` hits in all
  std::size_t rows_not_shown = 0;
  std::optional<std::string> error;
};

// The groups with at most `limit` hits in all, and how many hits were left out.
std::size_t keep_first_hits(std::vector<FindGroup>& groups, std::size_t limit);

// A match's note (mode, user, group, size in bytes, time) with its size in binary units; a note
// whose fourth field is not a byte count stays as it is.
std::string find_note_with_unit(std::string_view note);

[[nodiscard]] std::expected<std::string, TemplateError> render_find_page(const FindPage& page, std::string_view base);

// The page titled "Find | <repo> | <collection>"; rustic runs only for a name that is not blank.
[[nodiscard]] TaskAnswer find_task(ServerContext& server, const std::string& collection,
                                   const std::string& repository, const std::string& name, const std::string& base,
                                   bool logged_in, const PageChrome& chrome);

Handler find_handler(std::shared_ptr<ServerContext> server, PageChrome chrome);

}  // namespace quarrytide
