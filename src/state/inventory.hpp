// The cached listing of each repository of each collection: the snapshots of its last listing
// (or the error of the last failed one), when it was taken, the sizes of the last measure and
// whether those sizes are older than the listing. Everything that shows or reasons about
// snapshots and sizes reads this cache instead of calling rustic. Every change reads the entry as
// stored in its own write transaction, so a measure and a listing ending together do not undo
// each other; each bumps the collection's change counter. The steps of a run hand their changes
// to the run, which stores them with the step's end.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "rustic/snapshot.hpp"
#include "state/ledger.hpp"
#include "state/record_error.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

struct RepoInfo {
  std::vector<Snapshot> snapshots;  // in the order of the listing
  std::optional<std::uint64_t> stored;
  std::optional<std::uint64_t> data;
  friend bool operator==(const RepoInfo&, const RepoInfo&) = default;
};

struct Inventory {
  Timestamp listed;
  std::expected<RepoInfo, std::string> result;  // the listing, or the error text of a failed one
  bool size_outdated = false;                   // the sizes predate the current set of snapshots
  friend bool operator==(const Inventory&, const Inventory&) = default;
};

// An owned copy of one repository's listing.
struct InventoryCopy {
  std::string collection;
  std::string repository;
  RepoInfo info;
  friend bool operator==(const InventoryCopy&, const InventoryCopy&) = default;
};

// The stored JSON form: compact, members in field order. `Unwritable` for a text that is not UTF-8.
[[nodiscard]] std::expected<std::string, StateError> write_inventory(const Inventory& inventory);
// Why the text is not an inventory, when it is not one.
[[nodiscard]] std::expected<Inventory, RecordError> parse_inventory(std::string_view text);

// A repository is named by its profile's name; the primary repository by the collection's name.
[[nodiscard]] std::expected<void, StateError> save_inventory(const StateStore& store, std::string_view collection,
                                                             std::string_view repository, const Inventory& inventory);
// A stored inventory as every reader shares it: read-only, never copied.
using SharedInventory = std::shared_ptr<const Inventory>;

// Nothing (null) when there is no entry, it is unreadable, or the store fails. Goes through the
// store's inventory cache: an entry that did not change since the last read is not read again.
[[nodiscard]] SharedInventory read_inventory(const StateStore& store, std::string_view collection,
                                             std::string_view repository);
// Whether an entry is stored, readable or not; parses nothing. False when the store fails.
[[nodiscard]] bool has_stored_inventory(const StateStore& store, std::string_view collection,
                                        std::string_view repository);
// Nothing also when the entry holds an error.
[[nodiscard]] std::optional<InventoryCopy> read_inventory_copy(const StateStore& store, std::string_view collection,
                                                 std::string_view repository);
// A change of one repository's entry, made on the entry as stored when it is applied.
struct InventoryChange {
  // A new listing, keeping the measured sizes; `after_forget` when the snapshots are those a
  // forget kept, which leaves the sizes as current as they were.
  struct Listed {
    std::vector<Snapshot> snapshots;
    bool after_forget = false;
    Timestamp at;
  };
  // The sizes of a measure, recorded on a stored listing (not on an error or a missing entry).
  struct Measured {
    std::optional<std::uint64_t> stored;
    std::optional<std::uint64_t> data;
  };
  // A listing that failed because the repository could not be opened: its error replaces the
  // listing, as a refresh's failed listing does.
  struct Failed {
    std::string error;
    Timestamp at;
  };
  std::string collection;
  std::string repository;
  std::variant<Listed, Measured, Failed> change;
};

// A change whose entry could not be written, and why.
struct InventoryNotKept {
  std::string collection;
  std::string repository;
  StateError error;
};

// Applies the changes in order inside the transaction, each on the entry as the ones before it
// left it, and bumps the counter of each collection of a change, also of one that wrote nothing.
// A change whose entry cannot be written is left out and added to `not_kept`; a store error
// fails the whole.
[[nodiscard]] std::expected<void, StateError> apply_inventory_changes(WriteTransaction& transaction,
                                                                      std::span<const InventoryChange> changes,
                                                                      std::vector<InventoryNotKept>& not_kept);

// Logs each as "listing-not-kept" in its collection's context.
void log_inventories_not_kept(std::span<const InventoryNotKept> not_kept);

// Applies the changes in one write transaction, with `ledger_changes` (those that a listing
// tells) in the same transaction. A failure is logged ("listing-not-kept").
void store_inventory_changes(const StateStore& store, std::span<const InventoryChange> changes,
                             std::span<const LedgerChange> ledger_changes = {});

// One change each, stored at once: the sizes of a measure (store errors are dropped), and a new
// listing with the ledger changes it tells (a failure is logged, "listing-not-kept").
void update_inventory(const StateStore& store, std::string_view collection, std::string_view repository,
                      std::optional<std::uint64_t> stored, std::optional<std::uint64_t> data);
void merge_inventory_listing(const StateStore& store, std::string_view collection, std::string_view repository,
                             std::vector<Snapshot> snapshots, bool after_forget,
                             std::span<const LedgerChange> ledger_changes = {});

// The entry that `merge_inventory_listing` writes over `stored` (none when absent or unreadable).
Inventory merged_inventory(const std::optional<Inventory>& stored, std::vector<Snapshot> snapshots,
                           bool after_forget, Timestamp now);

}  // namespace quarrytide
