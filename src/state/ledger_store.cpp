/*
 * Keeps the ledger as a single row, under the key `Empty`, in the ledger table, and reads and
 * changes it through state transactions. Each fetch of the row is counted, and the text is turned
 * into a ledger through `LedgerCache`, which holds the last text and its parsed ledger under a
 * mutex. `apply_ledger_change` first checks the step keys, then applies the changes to a copy read
 * outside any write transaction. It opens a write transaction only when that copy differs; inside
 * it, `update_ledger` reads and applies the changes again, because the stored ledger may have
 * changed in between.
 */
#include "state/ledger_store.hpp"

#include "state/ledger_document.hpp"
#include "state/state_caches.hpp"
#include "state/state_log.hpp"
#include "sys/files.hpp"

namespace quarrytide {

namespace {

constexpr const char* unreadable_ledger_name = "ledger.unreadable";

// Keeps a document that is about to be replaced because it cannot be read, so nothing is lost
// without a trace.
std::expected<void, StateError> keep_unreadable_ledger(const StateStore& store, std::string_view text) {
  // Kept in the state folder, beside the store.
  const std::filesystem::path path = store.folder / unreadable_ledger_name;
  auto kept = sys::replace_private_file(path, text);
  if (!kept) return std::unexpected(StateError::Io{path.string(), kept.error()});
  emit_state_log_event(log_event::LedgerSetAside{path.string()});
  return {};
}

// The stored document, counted.
std::expected<std::optional<std::string>, StoreError> read_ledger_row(Transaction& transaction,
                                                                      const StateStore& store) {
  auto table = QT_TRY(open_ledger_table(transaction));
  // Counted before the fetch, so a read that then fails is counted too.
  store.caches->ledger.count_read();
  return table.get(Empty{});
}

}  // namespace

void LedgerCache::count_read() {
  std::lock_guard lock(mutex_);
  ++reads_;
}

std::uint64_t LedgerCache::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

// The mutex covers both the comparison and the parse. On a miss, `content_` is replaced even when
// parsing fails, so an unreadable text is parsed again on every call.
std::optional<Ledger> LedgerCache::ledger_of(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (content_ && content_->first == text) return content_->second;
  content_ = parse_ledger(std::nullopt, text);
  if (!content_) return std::nullopt;
  return content_->second;
}

// Called after a write, so the next read of the same text skips parsing.
void LedgerCache::store(std::string text, const Ledger& ledger) {
  std::lock_guard lock(mutex_);
  content_ = LedgerText{std::move(text), ledger};
}

std::expected<Ledger, StateError> read_ledger(const StateStore& store) {
  return read_state(store, [&](ReadTransaction& transaction) -> std::expected<Ledger, StateError> {
    auto row = QT_TRY(read_ledger_row(transaction, store));
    // Having no row and having an unreadable row both give the empty ledger; only store errors are
    // returned.
    if (!row) return Ledger{};
    return store.caches->ledger.ledger_of(*row).value_or(Ledger{});
  });
}

Ledger load_ledger(const StateStore& store) {
  auto ledger = read_ledger(store);
  if (ledger) return std::move(*ledger);
  emit_state_log_event(log_event::StateUnread{to_long_text(ledger.error())});
  return Ledger{};
}

std::expected<Ledger, StateError> update_ledger(WriteTransaction& transaction, const StateStore& store,
                                                std::span<const LedgerChange> changes, bool* changed) {
  auto table = QT_TRY(open_ledger_table(transaction));
  store.caches->ledger.count_read();
  auto row = QT_TRY(table.get(Empty{}));
  Ledger ledger;
  if (row) {
    // An unreadable row is set aside and the changes start from an empty ledger, which then
    // overwrites it.
    if (auto stored = store.caches->ledger.ledger_of(*row)) {
      ledger = std::move(*stored);
    } else {
      QT_TRY_VOID(keep_unreadable_ledger(store, *row));
    }
  }
  const Ledger before = ledger;
  for (const auto& change : changes) apply_change(ledger, change);
  // With no row the document is always written, so the first call creates it even when the changes
  // leave the ledger empty.
  const bool differs = !row || ledger != before;
  if (changed != nullptr) *changed = differs;
  if (!differs) return ledger;
  std::string text = write_ledger_document(ledger);
  QT_TRY_VOID(table.insert(Empty{}, text));
  // The cache is updated only after the insert succeeded.
  store.caches->ledger.store(std::move(text), ledger);
  return ledger;
}

std::expected<void, StateError> check_ledger_changes(std::span<const LedgerChange> changes) {
  for (const auto& change : changes) {
    for (const auto& key : step_keys_of(change)) {
      // Stops at the first key that would not read back and names it in the error.
      if (!is_storable_step_key(key)) return std::unexpected(StateError::StepKeyNotKept{step_key_text(key)});
    }
  }
  return {};
}

std::expected<Ledger, StateError> apply_ledger_change(const StateStore& store, std::span<const LedgerChange> changes) {
  QT_TRY_VOID(check_ledger_changes(changes));
  // This dry run happens outside any write transaction, so changes that alter nothing open no
  // write transaction and bump no change counter.
  Ledger read = QT_TRY(read_ledger(store));
  Ledger changed = read;
  for (const auto& change : changes) apply_change(changed, change);
  if (changed == read) return read;
  // `update_ledger` applies the changes to the ledger as stored at that moment, which may differ
  // from `read`.
  return write_state(store, ChangeScope::whole_store(),
                     [&](WriteTransaction& transaction) { return update_ledger(transaction, store, changes); });
}

std::expected<std::uint32_t, StateError> record_subsets_setting(const StateStore& store,
                                                               const std::string& repository,
                                                               std::uint32_t subsets) {
  const LedgerChange change = CheckSubsets{repository, subsets};
  Ledger ledger = QT_TRY(apply_ledger_change(store, std::span(&change, 1)));
  auto found = ledger.checks.find(repository);
  // 1 when the ledger holds no checks entry for the repository after the change.
  return found != ledger.checks.end() ? found->second.taken : 1;
}

}  // namespace quarrytide
