#include "state/inventory.hpp"

#include <functional>
#include <set>

#include "base/json.hpp"

#include "base/timestamp_text.hpp"
#include "base/try.hpp"
#include "rustic/json_record.hpp"
#include "rustic/snapshot_json.hpp"
#include "state/ledger_store.hpp"
#include "state/state_log.hpp"

namespace quarrytide {

namespace {


constexpr const char* inventories_table = "inventories";

OrderedJson optional_number(const std::optional<std::uint64_t>& value) {
  return value ? OrderedJson(*value) : OrderedJson();
}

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

std::optional<std::optional<std::uint64_t>> read_optional_size(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::uint64_t>();
  auto value = detail::read_unsigned(*found, key);
  if (!value) return std::nullopt;
  return std::optional<std::uint64_t>(*value);
}

std::optional<RepoInfo> parse_repo_info(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto snapshots = value.find("snapshots");
  if (snapshots == value.end() || !snapshots->is_array()) return std::nullopt;
  RepoInfo info;
  for (const auto& item : *snapshots) {
    if (!item.is_object()) return std::nullopt;
    auto snapshot = detail::read_snapshot_value(item);
    if (!snapshot) return std::nullopt;
    info.snapshots.push_back(std::move(*snapshot));
  }
  auto stored = read_optional_size(value, "stored");
  auto data = read_optional_size(value, "data");
  if (!stored || !data) return std::nullopt;
  info.stored = *stored;
  info.data = *data;
  return info;
}

std::set<std::string> snapshot_ids(const std::vector<Snapshot>& snapshots) {
  std::set<std::string> ids;
  for (const auto& snapshot : snapshots) ids.insert(snapshot.id.text);
  return ids;
}

using InventoryKey = std::pair<std::string, std::string>;

std::expected<std::optional<Inventory>, StoreError> read_entry(PairKeyedTextTable& table, const InventoryKey& key) {
  auto text = QT_TRY(table.get(key));
  if (!text) return std::optional<Inventory>();
  return parse_inventory(*text);
}

// One write transaction over the entry: `compute` gives what to write (nothing to leave it);
// `also` does more in the same transaction.
template <typename Compute>
std::expected<void, StateError> change_entry(
    const StateStore& store, std::string_view collection, std::string_view repository, Compute compute,
    const std::function<std::expected<void, StateError>(WriteTransaction&)>& also = nullptr) {
  const InventoryKey key{std::string(collection), std::string(repository)};
  return write_state(store, ChangeScope::of_collection(std::string(collection)),
                     [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
                       auto table = QT_TRY(open_pair_keyed_text_table(transaction, inventories_table));
                       auto entry = QT_TRY(read_entry(table, key));
                       std::optional<Inventory> next = compute(std::move(entry));
                       if (next) {
                         auto text = QT_TRY(write_inventory(*next));
                         QT_TRY_VOID(table.insert(key, std::move(text)));
                       }
                       if (also) QT_TRY_VOID(also(transaction));
                       return {};
                     });
}

}  // namespace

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

std::optional<Inventory> parse_inventory(std::string_view text) {
  auto value = detail::read_rustic_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto listed = value->find("listed");
  auto result = value->find("result");
  auto outdated = value->find("size_outdated");
  if (listed == value->end() || result == value->end() || outdated == value->end()) return std::nullopt;
  if (!listed->is_string() || !outdated->is_boolean() || !result->is_object() || result->size() != 1) {
    return std::nullopt;
  }
  auto time = parse_rfc3339(listed->get_ref<const std::string&>());
  if (!time) return std::nullopt;
  Inventory inventory{*time, RepoInfo{}, outdated->get<bool>()};
  if (auto ok = result->find("Ok"); ok != result->end()) {
    auto info = parse_repo_info(*ok);
    if (!info) return std::nullopt;
    inventory.result = std::move(*info);
  } else if (auto err = result->find("Err"); err != result->end() && err->is_string()) {
    inventory.result = std::unexpected(err->get<std::string>());
  } else {
    return std::nullopt;
  }
  return inventory;
}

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
  return change_entry(store, collection, repository, [&](const std::optional<Inventory>&) {
    return std::optional<Inventory>(inventory);
  });
}

std::optional<Inventory> read_inventory(const StateStore& store, std::string_view collection,
                                        std::string_view repository) {
  auto entry = read_state(store, [&](ReadTransaction& transaction) -> std::expected<std::optional<Inventory>, StoreError> {
    auto table = QT_TRY(open_pair_keyed_text_table(transaction, inventories_table));
    return read_entry(table, {std::string(collection), std::string(repository)});
  });
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

std::optional<InventoryCopy> read_inventory_copy(const StateStore& store, std::string_view collection,
                                                 std::string_view repository) {
  auto entry = read_inventory(store, collection, repository);
  if (!entry || !entry->result) return std::nullopt;
  return InventoryCopy{std::string(collection), std::string(repository), std::move(*entry->result)};
}

void update_inventory(const StateStore& store, std::string_view collection, std::string_view repository,
                      std::optional<std::uint64_t> stored, std::optional<std::uint64_t> data) {
  ignore_error(change_entry(store, collection, repository,
                            [&](std::optional<Inventory> entry) -> std::optional<Inventory> {
                              if (!entry || !entry->result) return std::nullopt;
                              entry->result->stored = stored;
                              entry->result->data = data;
                              entry->size_outdated = false;
                              return entry;
                            }),
               "the sizes of a measure");
}

void merge_inventory_listing(const StateStore& store, std::string_view collection, std::string_view repository,
                             std::vector<Snapshot> snapshots, bool after_forget,
                             std::span<const LedgerChange> ledger_changes) {
  const Timestamp now = store.clock->clock_now();
  auto ledger = [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
    if (ledger_changes.empty()) return {};
    QT_TRY_VOID(check_ledger_changes(ledger_changes));
    bool changed = false;
    QT_TRY_VOID(update_ledger(transaction, store, ledger_changes, &changed));
    if (changed) QT_TRY_VOID(bump_change_counter(transaction, ChangeScope::whole_store()));
    return {};
  };
  auto written = change_entry(
      store, collection, repository,
      [&](const std::optional<Inventory>& entry) {
        return std::optional<Inventory>(merged_inventory(entry, std::move(snapshots), after_forget, now));
      },
      ledger);
  if (!written) {
    emit_state_log_event(collection,
                         log_event::ListingNotKept{std::string(repository), state_error_chain_text(written.error())});
  }
}

}  // namespace quarrytide
