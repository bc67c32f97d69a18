/*
 * Stores run rows and caches their parsed records. `RunRecordCache` maps each collection to its
 * runs by id and keeps each row's text size and hash, so that an unchanged row is told apart from
 * a rewritten one. It bounds the bytes it holds by dropping entries from its largest collection.
 * Each shown member except `drop_over_bound`, which runs inside `record_of`'s lock, takes the one
 * mutex. `register_run` writes a new run's row in the transaction that allocates its id;
 * `reserve_run` writes none, and marks clock-made ids so that `save_run_record` checks them before
 * their first write.
 */
#include "state/run_rows.hpp"

#include <functional>
#include <set>
#include <string>

#include "base/try.hpp"
#include "state/run_locks.hpp"
#include "state/state_caches.hpp"

namespace quarrytide {

// Returns the cached record when the row's text has the size and hash it had when it was parsed.
// Otherwise the stale entry is taken out and the text is parsed again. A text that does not parse
// gives none and is not cached, so it is parsed again on every read.
std::optional<RunRecord> RunRecordCache::record_of(const RunKey& key, std::string_view text) {
  // Hashed before the lock is taken, so the lock covers only the map work.
  const std::size_t hash = std::hash<std::string_view>{}(text);
  std::lock_guard lock(mutex_);
  const auto collection = entries_.find(key.first);
  if (collection != entries_.end()) {
    const auto held = collection->second.runs.find(key.second);
    if (held != collection->second.runs.end()) {
      if (held->second.text_size == text.size() && held->second.text_hash == hash) return held->second.record;
      // A rewritten row: its bytes leave both the collection's total and the cache's total before
      // the entry goes, so each total stays the sum of its entries.
      collection->second.bytes -= held->second.bytes;
      held_bytes_ -= held->second.bytes;
      collection->second.runs.erase(held);
    }
  }
  std::optional<RunRecord> record = parse_run_record(text);
  // Counts every parse, failed ones too; `parses()` returns this count.
  ++parses_;
  if (!record) return record;
  Collection& runs = entries_[key.first];
  // An entry is charged twice its text plus the entry itself: a 500-byte text costs 1000 bytes
  // plus sizeof(Entry).
  const std::size_t bytes = 2 * text.size() + sizeof(Entry);
  runs.runs.insert_or_assign(key.second, Entry{text.size(), hash, bytes, *record});
  runs.bytes += bytes;
  held_bytes_ += bytes;
  // The new entry may be dropped again at once when it holds the lowest id of the largest
  // collection; the parsed record is returned either way.
  drop_over_bound();
  return record;
}

// While over the bound, takes the collection holding the most bytes (the first one found on a tie)
// and drops its entry with the lowest id, removing the collection once it is empty. Stops early
// when no collection holds an entry, even if still over the bound.
void RunRecordCache::drop_over_bound() {
  while (held_bytes_ > bound_) {
    auto largest = entries_.end();
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
      if (!at->second.runs.empty() && (largest == entries_.end() || at->second.bytes > largest->second.bytes)) {
        largest = at;
      }
    }
    if (largest == entries_.end()) return;
    const auto oldest = largest->second.runs.begin();
    largest->second.bytes -= oldest->second.bytes;
    held_bytes_ -= oldest->second.bytes;
    largest->second.runs.erase(oldest);
    if (largest->second.runs.empty()) entries_.erase(largest);
  }
}

// Drops the cached entries whose ids are below `lowest`, or the whole collection when there is no
// `lowest`. `read_recent_runs` passes the lowest id still stored, so entries of rows deleted from
// the store stop holding bytes.
void RunRecordCache::forget_below(const std::string& collection, std::optional<std::int64_t> lowest) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(collection);
  if (found == entries_.end()) return;
  auto& runs = found->second.runs;
  const auto end = lowest ? runs.lower_bound(*lowest) : runs.end();
  for (auto at = runs.begin(); at != end; ++at) {
    found->second.bytes -= at->second.bytes;
    held_bytes_ -= at->second.bytes;
  }
  runs.erase(runs.begin(), end);
  if (runs.empty()) entries_.erase(found);
}

std::size_t RunRecordCache::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_bytes_;
}

std::uint64_t RunRecordCache::parses() const {
  std::lock_guard lock(mutex_);
  return parses_;
}

// Marks an id that did not come from `allocate_run_id`; `save_run_record` checks such an id for an
// existing row before its first write.
void RunRecordCache::mark_unreserved(const RunKey& key) {
  std::lock_guard lock(mutex_);
  unreserved_.insert(key);
}

bool RunRecordCache::is_unreserved(const RunKey& key) const {
  std::lock_guard lock(mutex_);
  return unreserved_.contains(key);
}

// Called after a successful save: the row there is now this run's own, and a later save of it must
// not be refused as taken.
void RunRecordCache::mark_reserved(const RunKey& key) {
  std::lock_guard lock(mutex_);
  unreserved_.erase(key);
}

std::expected<RunGuard, StateError> register_run(const StateStore& store, std::string_view collection,
                                                 Request request, Trigger trigger) {
  set_aside_room(store);
  std::optional<RunGuard> guard;
  auto written = write_state(store, ChangeScope::of_collection(std::string(collection)),
                             [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
                               const std::int64_t id = QT_TRY(allocate_run_id(transaction, *store.clock, collection));
                               // The body runs once more after a damaged file was set aside: the
                               // first attempt's run lock goes (its row went with the old file) and
                               // the request is still whole.
                               if (guard && guard->lock) guard->lock->remove_while_held();
                               guard.reset();
                               // The guard's record and request are the ones written as the row
                               // below, so the guard and the stored row agree.
                               guard.emplace(
                                   write_run_lock_file(store, collection, id, request, trigger, RunStatus::Queued));
                               return write_run_record(transaction, guard->record, guard->request);
                             });
  if (!written) {
    // The transaction is already abandoned: the discard finds no row, and the lock is released.
    if (guard) drop_run_guard(std::move(*guard));
    return std::unexpected(std::move(written).error());
  }
  // Reached only after the commit, so a guard from a failed transaction is never marked stored.
  guard->stored = true;
  return std::move(*guard);
}

// Allocates the id in a transaction of its own that writes no row. If that fails, the clock's
// milliseconds become the id and the key is marked unreserved, because such an id skipped the
// highest-stored and next-id checks.
RunGuard reserve_run(const StateStore& store, std::string_view collection, Request request, Trigger trigger) {
  set_aside_room(store);
  auto allocated = write_state(store, std::nullopt, [&](WriteTransaction& transaction) {
    return allocate_run_id(transaction, *store.clock, collection);
  });
  const std::int64_t id = allocated ? *allocated : store.clock->clock_now().milliseconds();
  if (!allocated) store.caches->runs.mark_unreserved({std::string(collection), id});
  return write_run_lock_file(store, collection, id, std::move(request), trigger, RunStatus::Running);
}

std::expected<void, StateError> save_run_record(const StateStore& store, const RunRecord& record,
                                                const Request& request, const AlsoInTransaction& also) {
  const RunKey key{record.collection, record.id};
  const bool unreserved = store.caches->runs.is_unreserved(key);
  QT_TRY_VOID(write_state(store, ChangeScope::of_collection(record.collection),
                          [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
                            // For an unreserved id an existing row refuses the save with
                            // `RunIdTaken`, which abandons the whole transaction, `also` included.
                            if (unreserved) {
                              auto runs = QT_TRY(open_runs_table(transaction));
                              if (QT_TRY(runs.get(key))) {
                                return std::unexpected(StateError::RunIdTaken{record.collection, record.id});
                              }
                            }
                            QT_TRY_VOID(write_run_record(transaction, record, request));
                            if (also) QT_TRY_VOID(also(transaction));
                            return {};
                          }));
  // On any error the key stays unreserved, so the next save checks again.
  if (unreserved) store.caches->runs.mark_reserved(key);
  return {};
}

std::optional<RunRecord> read_run_record(const StateStore& store, std::string_view collection, std::int64_t id) {
  auto found = read_state(store, [&](ReadTransaction& transaction) -> std::expected<std::optional<RunRecord>, StoreError> {
    auto runs = QT_TRY(open_runs_table(transaction));
    const RunKey key{std::string(collection), id};
    auto text = QT_TRY(runs.get(key));
    if (!text) return std::optional<RunRecord>();
    // The cache is asked with the text just read in this transaction, so a row changed since its
    // last parse is parsed again.
    return store.caches->runs.record_of(key, *text);
  });
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::vector<RunRecord> read_recent_runs(const StateStore& store, std::string_view collection, std::uint64_t count) {
  const std::string name(collection);
  auto listed = read_state(store, [&](ReadTransaction& transaction) -> std::expected<std::vector<RunRecord>, StoreError> {
    auto runs = QT_TRY(open_runs_table(transaction));
    auto unfinished = QT_TRY(open_unfinished_table(transaction));
    const RunKey first{name, run_id_min}, last{name, run_id_max};
    std::optional<std::size_t> limit;
    // `all_runs`, or any count from the largest id up, sets no limit; a count such as 20 reads the
    // 20 highest ids backward.
    if (count < static_cast<std::uint64_t>(run_id_max)) limit = static_cast<std::size_t>(count);
    // Highest first, and a set, so a run that is both among the newest and unfinished appears
    // once.
    std::set<std::int64_t, std::greater<>> ids;
    for (const auto& row : QT_TRY(runs.range(first, last, Direction::Backward, limit))) ids.insert(row.first.second);
    for (const auto& row : QT_TRY(unfinished.range(first, last))) ids.insert(row.first.second);
    // The lowest stored id bounds the cache, because entries below it belong to deleted rows; with
    // no rows at all, every entry of the collection goes.
    auto lowest = QT_TRY(runs.range(first, last, Direction::Forward, 1));
    store.caches->runs.forget_below(name, lowest.empty() ? std::nullopt
                                                          : std::optional<std::int64_t>(lowest.front().first.second));
    std::vector<RunRecord> records;
    for (std::int64_t id : ids) {
      const RunKey key{name, id};
      auto text = QT_TRY(runs.get(key));
      // An unfinished key without a row is skipped, as is text that does not parse.
      if (!text) continue;
      if (auto record = store.caches->runs.record_of(key, *text)) records.push_back(std::move(*record));
    }
    return records;
  });
  if (!listed) return {};
  return std::move(*listed);
}

std::uint64_t count_runs(const StateStore& store, std::string_view collection) {
  const std::string name(collection);
  auto counted = read_state(store, [&](ReadTransaction& transaction) -> std::expected<std::uint64_t, StoreError> {
    auto runs = QT_TRY(open_runs_table(transaction));
    return runs.count(RunKey{name, run_id_min}, RunKey{name, run_id_max});
  });
  // Any store error gives 0, the same as an empty collection.
  return counted.value_or(0);
}

}  // namespace quarrytide
