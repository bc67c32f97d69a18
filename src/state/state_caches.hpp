// The parse caches of a `StateStore`, each behind a mutex of its own. A cache's mutex is taken
// only inside a state operation, while the state lock is held (never the other way round).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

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

// Per collection and run id, the run's text as last read with the record parsed from it (none
// when it did not read), so that an unchanged text is parsed once. Also the runs whose id was
// not reserved in the store, whose first save must not replace another run's row.
class RunRecordCache {
 public:
  // The held record when `text` equals the held text, else `text` parsed and held. An entry whose
  // parse failed is parsed again on every use.
  [[nodiscard]] std::optional<RunRecord> record_of(const RunKey& key, std::string_view text);
  // Drops the collection's entries below `lowest`, or all of them without a lowest stored id.
  void forget_below(const std::string& collection, std::optional<std::int64_t> lowest);
  // How many texts were parsed so far.
  std::uint64_t parses() const;

  void mark_unreserved(const RunKey& key);
  bool is_unreserved(const RunKey& key) const;
  void mark_reserved(const RunKey& key);

 private:
  struct Entry {
    std::string text;
    std::optional<RunRecord> record;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::int64_t, Entry>, std::less<>> entries_;
  std::set<RunKey> unreserved_;
  std::uint64_t parses_ = 0;
};

struct StateCaches {
  LedgerCache ledger;
  RunRecordCache runs;
};

}  // namespace quarrytide
