// The `collections` command: an optional refresh of every selected collection's listings, then
// the listing of the profile folders, every collection with its level, issues, sources and
// repositories (each with its schedules), and the profiles that are no collection; as text, or
// as one JSON line. The listing is built into health's `CollectionsListing` first, so that its
// text is a pure function of it.
#pragma once

#include <string>

#include "health/collections_report.hpp"
#include "runs/board_text.hpp"

namespace quarrytide {

struct PreparedCommand;

// The text of a warning.
std::string write_hidden_profile_warning(const ProfileWarning& warning);

// One repository's node: its name and role, its profile file, location, snapshot count, size and
// schedules with what is known of their last runs.
BoardLine collection_summary_sections(const CollectionsListing& listing, const CollectionHealth& collection,
                                      const RepoSummary& repository);

// The listing as text, colours as the output style says.
std::string render_collections_board(const CollectionsListing& listing);

// The listing's JSON line: the status document's keys, "directories" and "profiles".
std::string write_collections_json(const CollectionsListing& listing);

// Refreshes the listings of the selected collections first when asked (each collection's refresh
// ends with its final board and a notification check), then prints the listing. The outcome:
// failure with an invalid profile or without any collection, else the highest of the
// collections' levels, the refresh's and warning for a profile with a warning.
ResultLevel refresh_collections(PreparedCommand& prepared, bool refresh);

}  // namespace quarrytide
