/*
 * Opens each state table under a fixed name with the key and value types from the header, and
 * creates the whole set in one write transaction. Every open passes the transaction and a name to
 * `Table::open`, so the name string here and the type alias together pick the table in the file.
 * The two generic opens take their name from the caller because two tables share each of their
 * types.
 */
#include "state/tables.hpp"

#include "base/try.hpp"

namespace quarrytide {

std::expected<ReadableFromTable, StoreError> open_readable_from_table(Transaction& transaction) {
  return ReadableFromTable::open(transaction, "readable_from");
}

std::expected<LedgerTable, StoreError> open_ledger_table(Transaction& transaction) {
  return LedgerTable::open(transaction, "ledger");
}

std::expected<RunsTable, StoreError> open_runs_table(Transaction& transaction) {
  return RunsTable::open(transaction, "runs");
}

std::expected<UnfinishedTable, StoreError> open_unfinished_table(Transaction& transaction) {
  return UnfinishedTable::open(transaction, "unfinished");
}

std::expected<RunIdsTable, StoreError> open_run_ids_table(Transaction& transaction) {
  return RunIdsTable::open(transaction, "run_ids");
}

// The caller's name picks the table: `inventories` and `hooked_paths` share this key and value
// shape.
std::expected<PairKeyedTextTable, StoreError> open_pair_keyed_text_table(Transaction& transaction, std::string name) {
  return PairKeyedTextTable::open(transaction, std::move(name));
}

std::expected<LoginsTable, StoreError> open_logins_table(Transaction& transaction) {
  return LoginsTable::open(transaction, "logins");
}

std::expected<LoginCodesTable, StoreError> open_login_codes_table(Transaction& transaction) {
  return LoginCodesTable::open(transaction, "login_codes");
}

std::expected<KeyedTextTable, StoreError> open_keyed_text_table(Transaction& transaction, std::string name) {
  return KeyedTextTable::open(transaction, std::move(name));
}

std::expected<ChangesTable, StoreError> open_changes_table(Transaction& transaction) {
  return ChangesTable::open(transaction, "changes");
}

std::expected<StateNoticeTable, StoreError> open_state_notice_table(Transaction& transaction) {
  return StateNoticeTable::open(transaction, "state_notice");
}

// Opening every table in a write transaction creates any that are missing, so a later read
// transaction can find all thirteen. The first open that fails returns its error, and the opens
// after it are not tried.
std::expected<void, StoreError> create_state_tables(WriteTransaction& transaction) {
  // Each handle is dropped at the end of its statement, which closes the table again.
  QT_TRY_VOID(open_readable_from_table(transaction));
  QT_TRY_VOID(open_ledger_table(transaction));
  QT_TRY_VOID(open_runs_table(transaction));
  QT_TRY_VOID(open_unfinished_table(transaction));
  QT_TRY_VOID(open_run_ids_table(transaction));
  // The two tables of pair-keyed text, and further down the two of keyed text, each get their own
  // name even though they share one type.
  QT_TRY_VOID(open_pair_keyed_text_table(transaction, "inventories"));
  QT_TRY_VOID(open_logins_table(transaction));
  QT_TRY_VOID(open_keyed_text_table(transaction, "notified"));
  QT_TRY_VOID(open_keyed_text_table(transaction, "repo_ids"));
  QT_TRY_VOID(open_pair_keyed_text_table(transaction, "hooked_paths"));
  QT_TRY_VOID(open_changes_table(transaction));
  QT_TRY_VOID(open_login_codes_table(transaction));
  QT_TRY_VOID(open_state_notice_table(transaction));
  return {};
}

}  // namespace quarrytide
