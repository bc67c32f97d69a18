// Everything the web pages show of one collection besides its evaluated health: its runs as rows,
// what each repository's stored listing says or whether it is being listed now, which
// repositories the ledger does not record as missing, which are remote, which keep everything on
// forget, the primary's listing, the backup sources, whether notifications are set, where the
// profile file lies and whether the primary repository exists. Writes nothing; the one effect is
// the removal of stale run lock files of queued runs while their rows are made.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "health/collection_health.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "state/ledger.hpp"
#include "state/run_record.hpp"
#include "server/listings_in_progress.hpp"
#include "state/inventory.hpp"
#include "ui/run_table_rows.hpp"

namespace quarrytide {

// A repository being listed in this server now (its stored listing is not read), or its stored
// listing.
namespace inventory_state {
struct Listing {
  friend bool operator==(const Listing&, const Listing&) = default;
};
}  // namespace inventory_state
using InventoryState = std::variant<inventory_state::Listing, SharedInventory>;

enum class PrimaryPresence : std::uint8_t { NoTarget, Absent, Present };

struct CollectionStatus {
  CollectionHealth health;
  std::vector<RunRow> runs;            // queued first, then newest first
  std::uint64_t runs_left_out = 0;     // stored runs that the run limit left unread
  std::vector<BackupSource> sources;   // the primary profile's backup entries
  SharedInventory primary_inventory;   // the primary's stored listing when it succeeded
  std::optional<std::string> profile_path;
  std::map<std::string, InventoryState> inventory_states;  // repositories listed now or stored
  std::set<std::string> repos_not_missing;
  std::set<std::string> remote_repos;
  std::set<std::string> repos_without_keep;
  std::map<std::string, std::string> repos_doing;  // what a running step does with a repository now
  bool notify_configured = false;
  bool configured = false;
  bool primary_listed = false;  // a stored listing of the primary, successful or not
  PrimaryPresence primary_presence = PrimaryPresence::Present;

  // The primary's listed snapshots; empty without a successful listing.
  std::span<const Snapshot> snapshots() const;
};

// What the statuses of one or many collections share, read from the store once: the ledger and
// the unfinished runs (of one collection, or of all).
struct StatusStoreReads {
  Ledger ledger;
  std::vector<Queued> unfinished;
};
StatusStoreReads read_status_store(const Configuration& configuration, const std::optional<std::string>& collection);

// How much of a collection's status is read: what its rows on the overview show (its
// repositories, its runs and what they do), or all that the collection page shows besides (the
// sources, the profile file, notifications, the primary's presence and listing, the runs left out).
enum class StatusDetail : std::uint8_t { Overview, Page };

// The status of the collection that `health` names; `collection` is none when it is no longer
// configured. `run_limit`: how many of the newest stored runs to read (unfinished runs are read
// whatever the limit); none for all. `reads`: the store's shared reads, of this collection at
// least. Never fails: a read that fails leaves its part empty.
CollectionStatus collect_collection_statuses(const Configuration& configuration,
                                             const ListingsInProgress& listings, const Collection* collection,
                                             CollectionHealth health, std::optional<std::uint64_t> run_limit,
                                             StatusDetail detail, const StatusStoreReads& reads);

}  // namespace quarrytide
