// The notice that a damaged state file was set aside. It is stored in the new file in the same
// transaction that carries over what could still be read, so that every later command and the
// server show it, whoever made it, until a user dismisses it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "state/state_store.hpp"

namespace quarrytide {

struct StateNotice {
  std::string aside;       // the path of the file set aside
  std::uint64_t runs = 0;  // the runs of it that the new file holds
  bool ledger = false;     // whether the new file holds its ledger
  friend bool operator==(const StateNotice&, const StateNotice&) = default;
};

// Replaces the stored notice (a later damage overwrites the earlier set-aside file too).
[[nodiscard]] std::expected<void, StoreError> store_state_notice(WriteTransaction& transaction,
                                                                 const StateNotice& notice);

// The stored notice; none when there is none or the store cannot give it.
[[nodiscard]] std::optional<StateNotice> read_state_notice(const StateStore& store);

// Removes the notice and bumps the whole store's change counter, so that open pages drop it:
// whether there was one.
[[nodiscard]] std::expected<bool, StateError> dismiss_state_notice(const StateStore& store);

}  // namespace quarrytide
