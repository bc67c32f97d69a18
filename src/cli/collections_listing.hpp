// The `collections` command: an optional refresh of every selected collection's listings, then
// the listing of the profile folders, every collection with its level, issues, sources and
// repositories (each with its schedules), and the profiles that are no collection; as text, or
// as one JSON line. The listing is built into `CollectionsListing` first, so that its text is a
// pure function of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "health/health_report.hpp"
#include "profiles/collection.hpp"
#include "profiles/ignored_settings.hpp"
#include "runs/board_text.hpp"
#include "state/inventory.hpp"

namespace quarrytide {

struct PreparedCommand;

namespace profile_warning {
struct Hidden {
  std::string read;
  std::vector<std::string> hidden;
};
struct Ignored {
  IgnoredSetting setting;
};
}  // namespace profile_warning
using ProfileWarning = std::variant<profile_warning::Hidden, profile_warning::Ignored>;

// One profile of the listing.
struct ProfileEntry {
  std::string name;
  ProfileKind kind = ProfileKind::Unused;
  std::optional<std::string> file;
  std::vector<std::string> copy_target_of;
  std::vector<std::vector<std::string>> sources;  // a backup profile's recorded paths, a list a source
  std::vector<std::string> targets;
  bool forgets = false;
  std::vector<ProfileWarning> warnings;
  std::optional<std::string> error;
};

struct CollectionsListing {
  std::vector<std::string> folders;  // display texts, in search order
  std::string joined_folders;
  StatusDocument report;             // its level is the command's outcome
  std::vector<ProfileEntry> profiles;
  // Stored listings by (collection, repository profile name); a primary under the collection's name.
  std::map<std::pair<std::string, std::string>, Inventory> inventories;
  Timestamp now;
};

// The entries of every loaded profile in name order, then one per profile that could not be read.
std::vector<ProfileEntry> profile_entries(const Configuration& configuration);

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
// failure with an invalid profile, else the highest of the collections' levels, the refresh's
// and warning for a profile with a warning.
ResultLevel refresh_collections(PreparedCommand& prepared, bool refresh);

}  // namespace quarrytide
