/*
 * Keeps web login sessions and one-time login codes by digest in the state store, each with an
 * expiry stored as whole milliseconds. Each write that adds an entry first prunes the expired rows
 * of that table in the same transaction, so neither table keeps dead entries past the next
 * addition. Reads compare the stored expiry with the store's clock.
 */
#include "state/logins.hpp"

#include <limits>

#include "base/try.hpp"

namespace quarrytide {

namespace {

// The range of timestamps, years -9999 to 9999-12-30T22:00:00Z.
constexpr std::int64_t earliest_expiry = -377'705'023'201'000;
constexpr std::int64_t latest_expiry = 253'402'207'200'000;

// Expired records go; a record at exactly `now` is expired.
std::expected<void, StoreError> prune_expired_logins(LoginsTable& table, Timestamp now) {
  for (const auto& [digest, value] : QT_TRY(table.rows())) {
    if (expiry_from_milliseconds(value.first) <= now) QT_TRY_VOID(table.remove(digest));
  }
  return {};
}

std::expected<void, StoreError> prune_expired_codes(LoginCodesTable& table, Timestamp now) {
  for (const auto& [digest, expiry] : QT_TRY(table.rows())) {
    if (expiry_from_milliseconds(expiry) <= now) QT_TRY_VOID(table.remove(digest));
  }
  return {};
}

}  // namespace

std::int64_t expiry_milliseconds(Timestamp expiry) {
  // `seconds * 1000` must fit in an int64. Beyond this bound the expiry saturates to the largest
  // or smallest int64 instead of overflowing, and `expiry_from_milliseconds` later reads such a
  // value as outside the range.
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
  if (expiry.seconds > limit) return std::numeric_limits<std::int64_t>::max();
  if (expiry.seconds < -limit) return std::numeric_limits<std::int64_t>::min();
  return expiry.milliseconds();
}

Timestamp expiry_from_milliseconds(std::int64_t milliseconds) {
  if (milliseconds < earliest_expiry || milliseconds > latest_expiry) return Timestamp{};
  // Division truncates toward zero: -1500 gives -1 second and -500'000'000 nanoseconds, and
  // `normalised` receives them exactly as computed.
  return Timestamp::normalised(milliseconds / 1000, (milliseconds % 1000) * 1'000'000);
}

std::expected<void, StateError> record_login_session(const StateStore& store, std::string_view session_digest,
                                                     Timestamp expiry, std::string_view token_digest) {
  // Read once, before the transaction, and used only for pruning; the new session is stored
  // whatever its own expiry.
  const Timestamp now = store.clock->clock_now();
  return write_state(store, std::nullopt, [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
    auto table = QT_TRY(open_logins_table(transaction));
    QT_TRY_VOID(prune_expired_logins(table, now));
    QT_TRY_VOID(table.insert(std::string(session_digest),
                             {expiry_milliseconds(expiry), std::string(token_digest)}));
    return {};
  });
}

std::optional<std::string> find_login_session(const StateStore& store, std::string_view session_digest) {
  auto found = read_state(
      store, [&](ReadTransaction& transaction) -> std::expected<std::optional<std::pair<std::int64_t, std::string>>,
                                                                StoreError> {
        auto table = QT_TRY(open_logins_table(transaction));
        return table.get(std::string(session_digest));
      });
  // A failed read and a missing row both give nothing, so a store error reads the same as no
  // session.
  if (!found || !*found) return std::nullopt;
  // The clock is read once the state lock is released.
  if (expiry_from_milliseconds((*found)->first) <= store.clock->clock_now()) return std::nullopt;
  return std::move((*found)->second);
}

std::expected<void, StateError> remove_login_session(const StateStore& store, std::string_view session_digest) {
  return write_state(store, std::nullopt, [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
    auto table = QT_TRY(open_logins_table(transaction));
    QT_TRY_VOID(table.remove(std::string(session_digest)));
    return {};
  });
}

std::expected<void, StateError> record_login_code(const StateStore& store, std::string_view code_digest,
                                                  Timestamp expiry) {
  const Timestamp now = store.clock->clock_now();
  return write_state(store, std::nullopt, [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
    auto table = QT_TRY(open_login_codes_table(transaction));
    QT_TRY_VOID(prune_expired_codes(table, now));
    QT_TRY_VOID(table.insert(std::string(code_digest), expiry_milliseconds(expiry)));
    return {};
  });
}

std::expected<bool, StateError> take_login_code(const StateStore& store, std::string_view code_digest) {
  // The clock is read before the write lock is taken, so a wait for that lock does not move `now`
  // later.
  const Timestamp now = store.clock->clock_now();
  return write_state(store, std::nullopt, [&](WriteTransaction& transaction) -> std::expected<bool, StateError> {
    auto table = QT_TRY(open_login_codes_table(transaction));
    const auto expiry = QT_TRY(table.get(std::string(code_digest)));
    if (!expiry) return false;
    QT_TRY_VOID(table.remove(std::string(code_digest)));
    // Example: a code stored with expiry 10:00 and taken at exactly 10:00 gives false, and its row
    // is already removed.
    return expiry_from_milliseconds(*expiry) > now;
  });
}

}  // namespace quarrytide
