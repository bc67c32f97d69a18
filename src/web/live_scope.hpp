// What a live page hands to its layout so that the layout can write the page's events link: the
// page's scope (run, collection, repository, the run log it shows) and the change counter read
// when the page's data was read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quarrytide {

struct ServerContext;

struct LiveScope {
  std::optional<std::int64_t> run;
  // The run whose log the page shows, and how far it shows it; a page with a log fills it.
  std::optional<std::pair<std::int64_t, std::uint64_t>> log_cursor;
  std::optional<std::string> collection;
  std::optional<std::string> repo;
  std::uint64_t v = 0;  // the change signal's counter when the scope was made
  std::uint64_t h = 0;  // the hash of the page's main part, set by the layout
};

// The scope of a page, `v` read from the server's change signal now; no log cursor.
LiveScope live_update_scope(std::optional<std::int64_t> run, std::optional<std::string> collection,
                            std::optional<std::string> repo, const ServerContext& server);

}  // namespace quarrytide
