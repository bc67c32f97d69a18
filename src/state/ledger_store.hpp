// Reading and changing the ledger in the state store. Reads go through the store's
// `LedgerCache`, so an unchanged document is not parsed again; a list of changes is written
// (whole, with one bump of the global change counter) only when it changes the ledger as read.
// Every function takes the state lock for its transactions; any thread may call them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "state/ledger.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

// The stored ledger; the empty ledger when there is none or it cannot be read as a ledger.
// Only the store's own errors are returned.
[[nodiscard]] std::expected<Ledger, StateError> read_ledger(const StateStore& store);

// The same, never failing: a store error is logged ("state-unread") and gives the empty ledger.
Ledger load_ledger(const StateStore& store);

// Applies the changes in order and returns the ledger after them; writes only when they make a
// difference. Refuses (`StepKeyNotKept`) a change whose step key would not read back.
[[nodiscard]] std::expected<Ledger, StateError> apply_ledger_change(const StateStore& store,
                                                                    std::span<const LedgerChange> changes);

// `StepKeyNotKept` for the first change whose step key would not read back.
[[nodiscard]] std::expected<void, StateError> check_ledger_changes(std::span<const LedgerChange> changes);

// Inside `apply_ledger_change`'s write transaction: reads the ledger as stored now, applies the
// changes again and writes it. An unreadable stored document is first kept as the file
// "ledger.unreadable" in the state folder and logged ("ledger-set-aside").
// The document is written only when the changes make a difference; `changed` tells whether.
[[nodiscard]] std::expected<Ledger, StateError> update_ledger(WriteTransaction& transaction, const StateStore& store,
                                                              std::span<const LedgerChange> changes,
                                                              bool* changed = nullptr);

// Moves the repository's check rotation on (or takes an owed subset) and returns the subset to
// read now: the entry's `taken`.
[[nodiscard]] std::expected<std::uint32_t, StateError> record_subsets_setting(const StateStore& store,
                                                                              const std::string& repository,
                                                                              std::uint32_t subsets);

}  // namespace quarrytide
