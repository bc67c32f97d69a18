#include "state/state_notice.hpp"

#include "base/try.hpp"

namespace quarrytide {

std::expected<void, StoreError> store_state_notice(WriteTransaction& transaction, const StateNotice& notice) {
  auto table = QT_TRY(open_state_notice_table(transaction));
  return table.insert(Empty{}, {notice.aside, {notice.runs, notice.ledger ? 1 : 0}});
}

std::optional<StateNotice> read_state_notice(const StateStore& store) {
  auto found = read_state(store, [](ReadTransaction& transaction) -> std::expected<std::optional<StateNotice>, StoreError> {
    auto table = QT_TRY(open_state_notice_table(transaction));
    auto row = QT_TRY(table.get(Empty{}));
    if (!row) return std::nullopt;
    return StateNotice{std::move(row->first), row->second.first, row->second.second != 0};
  });
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::expected<bool, StateError> dismiss_state_notice(const StateStore& store) {
  return write_state(store, ChangeScope::whole_store(), [](WriteTransaction& transaction) -> std::expected<bool, StateError> {
    auto table = QT_TRY(open_state_notice_table(transaction));
    return QT_TRY(table.remove(Empty{}));
  });
}

}  // namespace quarrytide
