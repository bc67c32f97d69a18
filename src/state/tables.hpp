// The thirteen tables of the state file and their typed opens. Opened in a write transaction, a
// missing table is created; in a read transaction it is an error. A table recorded with other key
// or value types fails every open. The key and value types below are stored in the file: changing
// one is a data migration.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "state/database.hpp"

namespace quarrytide {

// A run of a collection: (collection name, run id).
using RunKey = std::pair<std::string, std::int64_t>;
// The lowest and highest run ids: a collection's runs lie between (name, min) and (name, max).
inline constexpr std::int64_t run_id_min = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t run_id_max = std::numeric_limits<std::int64_t>::max();

using ReadableFromTable = Table<std::string, std::uint64_t>;    // mark name -> version mark
using LedgerTable = Table<Empty, std::string>;                  // the ledger document
using RunsTable = Table<RunKey, std::string>;                   // run record JSON
using UnfinishedTable = Table<RunKey, Empty>;                   // runs queued or running
using RunIdsTable = Table<std::string, std::int64_t>;           // next free run id
using PairKeyedTextTable = Table<std::pair<std::string, std::string>, std::string>;
using LoginsTable = Table<std::string, std::pair<std::int64_t, std::string>>;  // digest -> (expiry ms, token digest)
using LoginCodesTable = Table<std::string, std::int64_t>;  // code digest -> expiry ms
using KeyedTextTable = Table<std::string, std::string>;
using ChangesTable = Table<std::optional<std::string>, std::uint64_t>;  // scope -> change counter
// The notice of a damaged file set aside: (its path, (runs kept, 1 when its ledger was kept)).
using StateNoticeTable = Table<Empty, std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>>;

[[nodiscard]] std::expected<ReadableFromTable, StoreError> open_readable_from_table(Transaction& transaction);
[[nodiscard]] std::expected<LedgerTable, StoreError> open_ledger_table(Transaction& transaction);
[[nodiscard]] std::expected<RunsTable, StoreError> open_runs_table(Transaction& transaction);
[[nodiscard]] std::expected<UnfinishedTable, StoreError> open_unfinished_table(Transaction& transaction);
[[nodiscard]] std::expected<RunIdsTable, StoreError> open_run_ids_table(Transaction& transaction);
// `inventories` or `hooked_paths`.
[[nodiscard]] std::expected<PairKeyedTextTable, StoreError> open_pair_keyed_text_table(Transaction& transaction,
                                                                                       std::string name);
[[nodiscard]] std::expected<LoginsTable, StoreError> open_logins_table(Transaction& transaction);
[[nodiscard]] std::expected<LoginCodesTable, StoreError> open_login_codes_table(Transaction& transaction);
// `notified` or `repo_ids`.
[[nodiscard]] std::expected<KeyedTextTable, StoreError> open_keyed_text_table(Transaction& transaction,
                                                                              std::string name);
[[nodiscard]] std::expected<ChangesTable, StoreError> open_changes_table(Transaction& transaction);
[[nodiscard]] std::expected<StateNoticeTable, StoreError> open_state_notice_table(Transaction& transaction);

// Opens and closes every table for writing, in the catalogue's order; the first failure ends it.
[[nodiscard]] std::expected<void, StoreError> create_state_tables(WriteTransaction& transaction);

}  // namespace quarrytide
