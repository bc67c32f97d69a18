// The model of the collections listing: the profile folders, every collection's health, every
// profile with its kind, sources, targets and warnings, and the stored snapshot listings of the
// collections' repositories. The command line and the web pages render the same model. Building
// it reads the state store and the profile folders; any thread may call these.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "health/health_report.hpp"
#include "profiles/collection.hpp"
#include "profiles/ignored_settings.hpp"
#include "runs/run_result.hpp"
#include "state/inventory.hpp"

namespace quarrytide {

namespace profile_warning {
struct Hidden {
  std::string read;
  std::vector<std::string> hidden;
};
struct Ignored {
  IgnoredSetting setting;
};
// Other accounts can read the profile that holds a repository's password, or its password file.
struct Exposed {
  std::string profile;                      // the profile's file
  std::optional<std::string> password_file;  // none: the password is in the profile
};
}  // namespace profile_warning
using ProfileWarning = std::variant<profile_warning::Hidden, profile_warning::Ignored, profile_warning::Exposed>;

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
  std::vector<std::string> unreadable_folders;  // the texts of the folders that could not be listed
  StatusDocument report;             // its level is the listing's outcome
  std::vector<ProfileEntry> profiles;
  // Stored listings by (collection, repository profile name); a primary under the collection's name.
  std::map<std::pair<std::string, std::string>, SharedInventory> inventories;
  Timestamp now;
};

// The problem line of a password that other accounts can read, with the command that mends it.
std::string exposed_password_text(const profile_warning::Exposed& exposed);

// The texts of the readable passwords of the profiles of a collection: its own and its targets',
// each profile's file found and read as `profile_entries` does, no other profile looked at.
std::vector<std::string> exposed_passwords_of(const Configuration& configuration, const CollectionHealth& collection);

// The entries of every loaded profile in name order, then one per profile that could not be read.
std::vector<ProfileEntry> profile_entries(const Configuration& configuration);

// The listing of the configuration. Its outcome (the report's level): failure with an invalid
// profile, else the highest of the collections' levels, `refreshed` (the level of a refresh
// before it) and warning for a profile with a warning.
CollectionsListing collections_listing(const Configuration& configuration, ResultLevel refreshed);

// The entry of a profile; null when the listing has none.
const ProfileEntry* find_entry(const CollectionsListing& listing, std::string_view name);

// The stored listing of a collection's repository; null when there is none.
const Inventory* find_inventory(const CollectionsListing& listing, std::string_view collection, std::string_view repo);

// What is known of a collection's last backup, in the form of the other steps' states.
StepState backup_state(const CollectionHealth& collection);

// The refresh of one collection: all its repositories listed again, then the ones whose last
// listing failed reported, as a failure for the primary and a warning for a copy target. A
// repository that was never created is left out.
std::vector<RunResult> refresh_collection(const Configuration& configuration, const Collection& collection);

}  // namespace quarrytide
