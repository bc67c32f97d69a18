// The parse caches of a `StateStore`, each behind a mutex of its own. A cache's mutex is taken
// only inside a state operation, while the state lock is held (never the other way round).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/inventory.hpp"
#include "state/ledger_document.hpp"
#include "state/run_record.hpp"
#include "state/tables.hpp"

namespace quarrytide {

// The ledger text last read or written with its ledger, or nothing; empty when the store opens.
class LedgerCache {
 public:
  // The cached ledger when `text` equals the cached text, else `text` parsed (and cached when it
  // parses; an unreadable text empties the cache). Nothing when the text is unreadable.
  [[nodiscard]] std::optional<Ledger> ledger_of(std::string_view text);
  // Caches a text just written with its ledger.
  void store(std::string text, const Ledger& ledger);
  // Counts one reading of the stored document; how many there were so far.
  void count_read();
  std::uint64_t reads() const;

 private:
  mutable std::mutex mutex_;
  std::optional<LedgerText> content_;
  std::uint64_t reads_ = 0;
};

// Per collection and run id, the record parsed from the run's text as last read, with the text's
// size and hash in place of the text, so that an unchanged text is parsed once. Only the newest
// runs of each collection stay, the ones every page shows and every live re-rendering reads
// again: over the byte bound, the oldest run of the collection that holds the most bytes goes
// first. A record counts twice the size of its text. Also the runs whose id was not reserved in
// the store, whose first save must not replace another run's row.
class RunRecordCache {
 public:
  static constexpr std::size_t default_bound = std::size_t{4} << 20;

  explicit RunRecordCache(std::size_t bound = default_bound) : bound_(bound) {}

  // The held record when `text` is the text it was parsed from, else `text` parsed (and held
  // when it reads). A text that does not read is parsed again on every use.
  [[nodiscard]] std::optional<RunRecord> record_of(const RunKey& key, std::string_view text);
  // Drops the collection's entries below `lowest`, or all of them without a lowest stored id.
  void forget_below(const std::string& collection, std::optional<std::int64_t> lowest);
  // How many texts were parsed so far.
  std::uint64_t parses() const;
  std::size_t held_bytes() const;

  void mark_unreserved(const RunKey& key);
  bool is_unreserved(const RunKey& key) const;
  void mark_reserved(const RunKey& key);

 private:
  struct Entry {
    std::size_t text_size = 0;
    std::size_t text_hash = 0;
    std::size_t bytes = 0;
    RunRecord record;
  };
  struct Collection {
    std::map<std::int64_t, Entry> runs;
    std::size_t bytes = 0;
  };
  void drop_over_bound();

  mutable std::mutex mutex_;
  std::size_t bound_;
  std::size_t held_bytes_ = 0;
  std::map<std::string, Collection, std::less<>> entries_;
  std::set<RunKey> unreserved_;
  std::uint64_t parses_ = 0;
};

// Per (collection, repository), the stored inventory text as last read with the inventory parsed
// from it (none when the row was absent or did not parse), and the collection's change counter
// read in the same transaction. Every inventory write bumps that counter, so while it stays the
// row is not read again; when it moved, the row is read and parsed only when its text differs.
// Readers share the parsed inventory. The texts held are bounded: the least recently used entries
// go first, and a text larger than the whole bound is not held.
class InventoryCache {
 public:
  using Key = std::pair<std::string, std::string>;
  static constexpr std::size_t default_bound = std::size_t{64} << 20;

  explicit InventoryCache(std::size_t bound = default_bound) : bound_(bound) {}

  struct Held {
    bool stored = false;  // a row was there, readable or not
    std::shared_ptr<const Inventory> inventory;
  };
  // The entry held for `key` when it was read at `counter`, made the most recently used.
  [[nodiscard]] std::optional<Held> current(const Key& key, const std::optional<std::uint64_t>& counter);
  // Holds the row read at `counter` (none when absent), parsing its text unless it equals the text
  // held; gives what the row holds.
  Held remember(const Key& key, const std::optional<std::uint64_t>& counter, std::optional<std::string> text);

  std::uint64_t parses() const;
  std::size_t held_bytes() const;

 private:
  struct Entry {
    Key key;
    std::optional<std::uint64_t> counter;
    std::optional<std::string> text;
    Held held;
    std::size_t bytes() const { return key.first.size() + key.second.size() + (text ? text->size() : 0); }
  };
  void drop_over_bound();

  mutable std::mutex mutex_;
  std::size_t bound_;
  std::size_t held_bytes_ = 0;
  std::list<Entry> entries_;  // most recently used first
  std::map<Key, std::list<Entry>::iterator> index_;
  std::uint64_t parses_ = 0;
};

// The unfinished runs' texts as last read with the records parsed from them, so that the waits
// that read every unfinished run again after each wake parse only the texts that changed. Holds
// only the runs of its last reading.
class UnfinishedRunCache {
 public:
  // The records of `rows` (each run's key and stored text, in order), parsing only the texts not
  // held as they are; the runs not among the rows are let go. A text that does not read is left
  // out.
  [[nodiscard]] std::vector<std::shared_ptr<const RunRecord>> records_of(
      std::vector<std::pair<RunKey, std::string>> rows);
  // How many texts were parsed so far.
  std::uint64_t parses() const;

 private:
  struct Entry {
    std::string text;
    std::shared_ptr<const RunRecord> record;  // none when the text did not read
  };
  mutable std::mutex mutex_;
  std::map<RunKey, Entry> entries_;
  std::uint64_t parses_ = 0;
};

struct StateCaches {
  LedgerCache ledger;
  RunRecordCache runs;
  InventoryCache inventories;
  UnfinishedRunCache unfinished;
};

}  // namespace quarrytide
