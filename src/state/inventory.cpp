/*
 * Keeps one repository listing per collection and repository as JSON text in the "inventories"
 * table, keyed by the pair. Text is made by `write_inventory` and read back by `parse_inventory`,
 * and stored text that cannot be read counts as no entry. `apply_inventory_changes` turns listed,
 * failed and measured changes into new rows inside a write transaction and bumps each touched
 * collection's change counter. Readers read that counter and the row in one read transaction, and
 * `InventoryCache` reuses a parsed entry only while its remembered counter matches.
 */
#include "state/inventory.hpp"

#include <functional>
#include <set>

#include <limits>

#include "base/timestamp_text.hpp"
#include "base/try.hpp"
#include "rustic/snapshot_json.hpp"
#include "state/ledger_store.hpp"
#include "state/state_caches.hpp"
#include "state/record_json.hpp"
#include "state/state_log.hpp"

namespace quarrytide {

namespace {

using detail::json;
using detail::Read;

constexpr const char* inventories_table = "inventories";

// An absent value is written as JSON null, which `read_optional_size` reads back as absent.
OrderedJson optional_number(const std::optional<std::uint64_t>& value) {
  return value ? OrderedJson(*value) : OrderedJson();
}

// A missing original or summary is written as null rather than left out, so every snapshot object
// has the same members.
OrderedJson snapshot_value(const Snapshot& snapshot) {
  OrderedJson object = OrderedJson::object();
  object["id"] = snapshot.id.text;
  object["time"] = format_rfc3339(snapshot.time);
  object["paths"] = snapshot.paths;
  object["hostname"] = snapshot.hostname;
  object["original"] = snapshot.original ? OrderedJson(snapshot.original->text) : OrderedJson();
  if (snapshot.summary) {
    OrderedJson summary = OrderedJson::object();
    summary["total_files_processed"] = snapshot.summary->total_files_processed;
    summary["total_bytes_processed"] = snapshot.summary->total_bytes_processed;
    summary["data_added_packed"] = snapshot.summary->data_added_packed;
    summary["backup_duration"] = snapshot.summary->backup_duration;
    object["summary"] = std::move(summary);
  } else {
    object["summary"] = nullptr;
  }
  return object;
}

// A missing member and a null one both give an absent size; any other value must be an unsigned
// integer up to the u64 maximum, else its read error is returned.
Read<std::optional<std::uint64_t>> read_optional_size(const json& object, std::string_view key) {
  const json* value = detail::find_member(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
  return QT_TRY(detail::read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "u64"));
}

// Each snapshot as rustic lists it, read by rustic's own snapshot reader.
Read<Snapshot> read_inventory_snapshot(const json& value) {
  // Anything but an object fails with the type error before the snapshot reader runs; that
  // reader's own error is wrapped as `InvalidSnapshot`.
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, "struct Snapshot"));
  auto snapshot = detail::read_snapshot_value(value);
  if (!snapshot) return std::unexpected(record_error::InvalidSnapshot{std::move(snapshot.error())});
  return std::move(*snapshot);
}

Read<RepoInfo> read_repo_info(const json& value) {
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, "struct RepoInfo"));
  // "snapshots" is required and must be an array; its items are read in order and the first bad
  // one fails the whole listing, while "stored" and "data" may be missing or null.
  const json* snapshots = QT_TRY(detail::required_member(value, "snapshots"));
  if (!snapshots->is_array()) return std::unexpected(detail::invalid_type(*snapshots, "a sequence"));
  RepoInfo info;
  for (const auto& item : *snapshots) info.snapshots.push_back(QT_TRY(read_inventory_snapshot(item)));
  info.stored = QT_TRY(read_optional_size(value, "stored"));
  info.data = QT_TRY(read_optional_size(value, "data"));
  return info;
}

// The listing (`{"Ok": …}`) or the error text of a failed one (`{"Err": "…"}`).
Read<std::expected<RepoInfo, std::string>> read_listing_result(const json& value) {
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, "enum Result"));
  // Exactly one member is allowed: {"Ok": {}, "Err": "x"} is refused here, and a single member
  // named anything but "Ok" or "Err" gives the unknown-variant error.
  if (value.size() != 1) return std::unexpected(detail::invalid_value(value, "map with a single key"));
  const std::string& name = value.begin().key();
  const json& inner = value.begin().value();
  using Listing = std::expected<RepoInfo, std::string>;
  if (name == "Ok") return Listing(QT_TRY(read_repo_info(inner)));
  if (name == "Err") return Listing(std::unexpected(QT_TRY(detail::read_string(inner))));
  constexpr std::string_view names[] = {"Ok", "Err"};
  return std::unexpected(detail::unknown_variant(name, names));
}

// All three members must be present before any is read; a missing one fails without reading the
// others.
Read<Inventory> read_inventory_value(const json& value) {
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, "struct Inventory"));
  const json* listed = QT_TRY(detail::required_member(value, "listed"));
  const json* result = QT_TRY(detail::required_member(value, "result"));
  const json* outdated = QT_TRY(detail::required_member(value, "size_outdated"));
  Inventory inventory;
  inventory.listed = QT_TRY(detail::read_timestamp(*listed));
  inventory.size_outdated = QT_TRY(detail::read_bool(*outdated));
  inventory.result = QT_TRY(read_listing_result(*result));
  return inventory;
}

// Only the ids are compared, so order and repeated snapshots make no difference.
std::set<std::string> snapshot_ids(const std::vector<Snapshot>& snapshots) {
  std::set<std::string> ids;
  for (const auto& snapshot : snapshots) ids.insert(snapshot.id.text);
  return ids;
}

using InventoryKey = std::pair<std::string, std::string>;

// A table error is returned, but a missing row and text that does not parse both give an empty
// optional.
std::expected<std::optional<Inventory>, StoreError> read_entry(PairKeyedTextTable& table, const InventoryKey& key) {
  auto text = QT_TRY(table.get(key));
  if (!text) return std::optional<Inventory>();
  // An unreadable entry counts as none: the next listing writes it whole.
  auto inventory = parse_inventory(*text);
  if (!inventory) return std::optional<Inventory>();
  return std::optional<Inventory>(std::move(*inventory));
}

// The entry after the change, over `entry` as stored (none when absent or unreadable); nothing
// to leave it as it is.
std::optional<Inventory> changed_entry(std::optional<Inventory> entry, const InventoryChange& change) {
  // A listing merges over the stored entry; a failure replaces it whole, dropping the stored
  // snapshots and sizes.
  if (const auto* listed = std::get_if<InventoryChange::Listed>(&change.change)) {
    return merged_inventory(entry, listed->snapshots, listed->after_forget, listed->at);
  }
  if (const auto* failed = std::get_if<InventoryChange::Failed>(&change.change)) {
    return Inventory{.listed = failed->at, .result = std::unexpected(failed->error), .size_outdated = false};
  }
  const auto& measured = std::get<InventoryChange::Measured>(change.change);
  // A measure needs a stored successful listing to update; otherwise nothing is returned and the
  // row is left as it is.
  if (!entry || !entry->result) return std::nullopt;
  entry->result->stored = measured.stored;
  entry->result->data = measured.data;
  entry->size_outdated = false;
  return entry;
}

}  // namespace

// The members are written in the order listed, result, size_outdated, and the result holds exactly
// one of "Ok" or "Err", the shape `read_listing_result` reads back.
std::expected<std::string, StateError> write_inventory(const Inventory& inventory) {
  OrderedJson object = OrderedJson::object();
  object["listed"] = format_rfc3339(inventory.listed);
  OrderedJson result = OrderedJson::object();
  if (inventory.result) {
    OrderedJson info = OrderedJson::object();
    OrderedJson snapshots = OrderedJson::array();
    for (const auto& snapshot : inventory.result->snapshots) snapshots.push_back(snapshot_value(snapshot));
    info["snapshots"] = std::move(snapshots);
    info["stored"] = optional_number(inventory.result->stored);
    info["data"] = optional_number(inventory.result->data);
    result["Ok"] = std::move(info);
  } else {
    result["Err"] = inventory.result.error();
  }
  object["result"] = std::move(result);
  object["size_outdated"] = inventory.size_outdated;
  // Snapshot ids, hosts and paths are matched against rustic's: never stored repaired.
  if (holds_ill_formed_text(object)) return std::unexpected(StateError::Unwritable{"inventory"});
  return write_json(object);
}

// Text that is not JSON, or that repeats a key, fails as `NotJson` before any member is read.
std::expected<Inventory, RecordError> parse_inventory(std::string_view text) {
  // A key given twice has always made the entry unreadable.
  auto value = parse_json(text, RepeatedKeys::Refused);
  if (!value) return std::unexpected(record_error::NotJson{});
  return read_inventory_value(*value);
}

// The snapshots are always replaced, but the sizes are kept only from a stored successful listing.
// Without a stored entry the sizes are outdated unless the listing follows a forget. With one, an
// unchanged id set or a forget keeps the stored flag, and anything else marks the sizes outdated.
// For example, stored ids {a, b} with the flag false and a new listing of {a, b, c} not after a
// forget gives true.
Inventory merged_inventory(const std::optional<Inventory>& stored, std::vector<Snapshot> snapshots,
                           bool after_forget, Timestamp now) {
  Inventory next{now, RepoInfo{}, false};
  const bool listed_before = stored && stored->result;
  const bool same_set = listed_before && snapshot_ids(stored->result->snapshots) == snapshot_ids(snapshots);
  if (listed_before) {
    next.result->stored = stored->result->stored;
    next.result->data = stored->result->data;
  }
  next.result->snapshots = std::move(snapshots);
  if (!stored) {
    next.size_outdated = !after_forget;
  } else if (same_set || after_forget) {
    next.size_outdated = stored->size_outdated;
  } else {
    next.size_outdated = true;
  }
  return next;
}

std::expected<void, StateError> save_inventory(const StateStore& store, std::string_view collection,
                                               std::string_view repository, const Inventory& inventory) {
  // The serialised text is made before the insert, so an unwritable inventory returns its error
  // and the table is left unchanged.
  return write_state(store, ChangeScope::of_collection(std::string(collection)),
                     [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
                       auto table = QT_TRY(open_pair_keyed_text_table(transaction, inventories_table));
                       return table.insert({std::string(collection), std::string(repository)},
                                           QT_TRY(write_inventory(inventory)));
                     });
}

// A hit needs the key and an equal counter (two absent counters count as equal); the entry then
// moves to the front, the most recently used end.
std::optional<InventoryCache::Held> InventoryCache::current(const Key& key,
                                                           const std::optional<std::uint64_t>& counter) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end() || found->second->counter != counter) return std::nullopt;
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->held;
}

// A known key moves to the front. If its text is unchanged only the counter is updated, with no
// new parse; otherwise the old entry and its bytes are dropped before the new one is made.
InventoryCache::Held InventoryCache::remember(const Key& key, const std::optional<std::uint64_t>& counter,
                                              std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found != index_.end()) {
    auto entry = found->second;
    entries_.splice(entries_.begin(), entries_, entry);
    if (entry->text == text) {
      entry->counter = counter;
      return entry->held;
    }
    held_bytes_ -= entry->bytes();
    entries_.erase(entry);
    index_.erase(found);
  }
  // `stored` is true whenever a row exists, even when its text cannot be parsed and `inventory`
  // stays null.
  Held held{text.has_value(), nullptr};
  if (text) {
    ++parses_;
    // An unreadable entry counts as none: the next listing writes it whole.
    if (auto parsed = parse_inventory(*text)) held.inventory = std::make_shared<const Inventory>(std::move(*parsed));
  }
  Entry entry{key, counter, std::move(text), held};
  // An entry bigger than the whole bound is returned but never kept, so it cannot push out every
  // other entry.
  if (entry.bytes() > bound_) return held;
  held_bytes_ += entry.bytes();
  entries_.push_front(std::move(entry));
  index_.emplace(key, entries_.begin());
  drop_over_bound();
  return held;
}

// Evicts from the back, the least recently used end, until the held bytes fit the bound.
void InventoryCache::drop_over_bound() {
  while (held_bytes_ > bound_ && !entries_.empty()) {
    held_bytes_ -= entries_.back().bytes();
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
}

std::uint64_t InventoryCache::parses() const {
  std::lock_guard lock(mutex_);
  return parses_;
}

std::size_t InventoryCache::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_bytes_;
}

// Any store error gives null, the same as a missing or unreadable entry.
SharedInventory read_inventory(const StateStore& store, std::string_view collection, std::string_view repository) {
  InventoryKey key{std::string(collection), std::string(repository)};
  auto held = read_state(store, [&](ReadTransaction& transaction) -> std::expected<InventoryCache::Held, StoreError> {
    // The counter and the row in one transaction: a write between them cannot be missed.
    auto changes = QT_TRY(open_changes_table(transaction));
    const auto counter = QT_TRY(changes.get(std::optional<std::string>(key.first)));
    InventoryCache& cache = store.caches->inventories;
    // On a hit the inventories table is never opened.
    if (auto current = cache.current(key, counter)) return std::move(*current);
    auto table = QT_TRY(open_pair_keyed_text_table(transaction, inventories_table));
    auto text = QT_TRY(table.get(key));
    return cache.remember(key, counter, std::move(text));
  });
  if (!held) return nullptr;
  return std::move(held->inventory);
}

// True for a row that exists even when its text cannot be parsed; a store error gives false.
bool has_stored_inventory(const StateStore& store, std::string_view collection, std::string_view repository) {
  InventoryKey key{std::string(collection), std::string(repository)};
  auto stored = read_state(store, [&](ReadTransaction& transaction) -> std::expected<bool, StoreError> {
    auto changes = QT_TRY(open_changes_table(transaction));
    const auto counter = QT_TRY(changes.get(std::optional<std::string>(key.first)));
    if (auto current = store.caches->inventories.current(key, counter)) return current->stored;
    auto table = QT_TRY(open_pair_keyed_text_table(transaction, inventories_table));
    return table.contains(key);
  });
  return stored && *stored;
}

// Only a successful listing is copied; a failed or missing one gives nothing.
std::optional<InventoryCopy> read_inventory_copy(const StateStore& store, std::string_view collection,
                                                 std::string_view repository) {
  auto entry = read_inventory(store, collection, repository);
  if (!entry || !entry->result) return std::nullopt;
  return InventoryCopy{std::string(collection), std::string(repository), *entry->result};
}

// With no changes nothing is opened and no counter moves.
std::expected<void, StateError> apply_inventory_changes(WriteTransaction& transaction,
                                                        std::span<const InventoryChange> changes,
                                                        std::vector<InventoryNotKept>& not_kept) {
  if (changes.empty()) return {};
  auto table = QT_TRY(open_pair_keyed_text_table(transaction, inventories_table));
  // A change counts even when it leaves the entry as it was, as readers of the counter expect.
  std::set<std::string> counted;
  for (const InventoryChange& change : changes) {
    const InventoryKey key{change.collection, change.repository};
    std::optional<Inventory> next = changed_entry(QT_TRY(read_entry(table, key)), change);
    if (next) {
      auto text = write_inventory(*next);
      // An inventory that cannot be serialised goes to `not_kept`, its row is left as stored, and
      // its collection is not counted for that change.
      if (!text) {
        not_kept.push_back({change.collection, change.repository, std::move(text).error()});
        continue;
      }
      QT_TRY_VOID(table.insert(key, std::move(*text)));
    }
    // Reached also when `changed_entry` left the row as it was, such as a measure with no listing
    // to update.
    counted.insert(change.collection);
  }
  // Each collection's counter is bumped once, however many of its repositories changed, and only
  // after every row is written.
  for (const std::string& collection : counted) {
    QT_TRY_VOID(bump_change_counter(transaction, ChangeScope::of_collection(collection)));
  }
  return {};
}

// Each entry is logged under its own collection.
void log_inventories_not_kept(std::span<const InventoryNotKept> not_kept) {
  for (const InventoryNotKept& entry : not_kept) {
    emit_state_log_event(entry.collection, log_event::ListingNotKept{entry.repository, to_long_text(entry.error)});
  }
}

void store_inventory_changes(const StateStore& store, std::span<const InventoryChange> changes,
                             std::span<const LedgerChange> ledger_changes) {
  std::vector<InventoryNotKept> not_kept;
  auto written = write_state(store, std::nullopt, [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
    // Emptied at the start of each run of the callback, so only the last run's entries are logged.
    not_kept.clear();
    QT_TRY_VOID(apply_inventory_changes(transaction, changes, not_kept));
    if (ledger_changes.empty()) return {};
    // Ledger changes are checked before the ledger is touched, and the whole-store counter moves
    // only when the ledger really changed.
    QT_TRY_VOID(check_ledger_changes(ledger_changes));
    bool changed = false;
    QT_TRY_VOID(update_ledger(transaction, store, ledger_changes, &changed));
    if (changed) QT_TRY_VOID(bump_change_counter(transaction, ChangeScope::whole_store()));
    return {};
  });
  log_inventories_not_kept(not_kept);
  // A failed write is logged once, under the first change's collection and repository.
  if (!written && !changes.empty()) {
    emit_state_log_event(changes.front().collection,
                         log_event::ListingNotKept{changes.front().repository, to_long_text(written.error())});
  }
}

// A failed write is ignored, and sizes that could not be serialised are collected in `not_kept`
// but never logged.
void update_inventory(const StateStore& store, std::string_view collection, std::string_view repository,
                      std::optional<std::uint64_t> stored, std::optional<std::uint64_t> data) {
  const InventoryChange change{std::string(collection), std::string(repository), InventoryChange::Measured{stored, data}};
  std::vector<InventoryNotKept> not_kept;
  ignore_error(write_state(store, std::nullopt,
                           [&](WriteTransaction& transaction) {
                             return apply_inventory_changes(transaction, std::span(&change, 1), not_kept);
                           }),
               "the sizes of a measure");
}

// The listing time is the store clock's reading when this is called, not when the listing ran.
void merge_inventory_listing(const StateStore& store, std::string_view collection, std::string_view repository,
                             std::vector<Snapshot> snapshots, bool after_forget,
                             std::span<const LedgerChange> ledger_changes) {
  const InventoryChange change{std::string(collection), std::string(repository),
                               InventoryChange::Listed{std::move(snapshots), after_forget, store.clock->clock_now()}};
  store_inventory_changes(store, std::span(&change, 1), ledger_changes);
}

}  // namespace quarrytide
