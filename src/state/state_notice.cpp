/*
 * Stores, reads and removes the single set-aside notice, kept as one row under an empty key in its
 * own table.
 */
#include "state/state_notice.hpp"

#include "base/try.hpp"

namespace quarrytide {

std::expected<void, StoreError> store_state_notice(WriteTransaction& transaction, const StateNotice& notice) {
  auto table = QT_TRY(open_state_notice_table(transaction));
  // The row holds the path, then the run count with the ledger flag stored as 0 or 1.
  return table.insert(Empty{}, {notice.aside, {notice.runs, static_cast<std::uint64_t>(notice.ledger)}});
}

std::optional<StateNotice> read_state_notice(const StateStore& store) {
  using Found = std::expected<std::optional<StateNotice>, StoreError>;
  auto found = read_state(store, [](ReadTransaction& transaction) -> Found {
    auto table = QT_TRY(open_state_notice_table(transaction));
    auto row = QT_TRY(table.get(Empty{}));
    if (!row) return std::nullopt;
    return StateNotice{std::move(row->first), row->second.first, row->second.second != 0};
  });
  // A failed read is reported the same way as an absent notice.
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::expected<bool, StateError> dismiss_state_notice(const StateStore& store) {
  const auto scope = ChangeScope::whole_store();
  return write_state(store, scope, [](WriteTransaction& transaction) -> std::expected<bool, StateError> {
    auto table = QT_TRY(open_state_notice_table(transaction));
    // Whether a row was removed becomes the result.
    return QT_TRY(table.remove(Empty{}));
  });
}

}  // namespace quarrytide
