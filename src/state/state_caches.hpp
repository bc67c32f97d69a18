// The parse caches of a `StateStore`, each behind a mutex of its own. A cache's mutex is taken
// only inside a state operation, while the state lock is held (never the other way round).
#pragma once

#include <mutex>
#include <optional>

#include "state/ledger_document.hpp"

namespace quarrytide {

// The ledger text last read or written with its ledger, or nothing; empty when the store opens.
class LedgerCache {
 public:
  // The cached ledger when `text` equals the cached text, else `text` parsed (and cached when it
  // parses; an unreadable text empties the cache). Nothing when the text is unreadable.
  std::optional<Ledger> ledger_of(std::string_view text);
  // Caches a text just written with its ledger.
  void store(std::string text, const Ledger& ledger);

 private:
  std::mutex mutex_;
  std::optional<LedgerText> content_;
};

struct StateCaches {
  // FIXME: the run-record cache joins here with the run records.
  LedgerCache ledger;
};

}  // namespace quarrytide
