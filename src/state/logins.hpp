// The web login sessions, kept so that a login survives a restart of the server and a logout
// ends the session here too, and the one-time login codes that let a browser opened on this
// computer log in without the admin token. Only digests are stored: the session value lives in
// the browser's cookie, the admin token in the settings, a login code in the link handed to the
// browser. No function here bumps a change counter: a login
// wakes no reader of the counters.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

// Removes every session whose expiry is not later than the store's clock now, then stores the
// new one (replacing a session with the same digest). One write transaction: on an error
// neither the removals nor the new session are kept.
[[nodiscard]] std::expected<void, StateError> record_login_session(const StateStore& store,
                                                                   std::string_view session_digest,
                                                                   Timestamp expiry, std::string_view token_digest);

// The token digest of the session while it is live (expiry strictly later than now); nothing
// when it is missing, expired or the store fails. Changes nothing.
[[nodiscard]] std::optional<std::string> find_login_session(const StateStore& store, std::string_view session_digest);

// Removes the session; a missing one is no error.
[[nodiscard]] std::expected<void, StateError> remove_login_session(const StateStore& store,
                                                                   std::string_view session_digest);

// Keeps the digest of a new login code until `expiry`, and removes every code whose expiry is not
// later than the store's clock now. One write transaction.
[[nodiscard]] std::expected<void, StateError> record_login_code(const StateStore& store, std::string_view code_digest,
                                                                Timestamp expiry);

// Takes the login code: true when it was kept and its expiry is strictly later than the store's
// clock now. A found code is removed, live or not, in the same write transaction, so a code
// logs in at most once even when two requests bring it at the same time.
[[nodiscard]] std::expected<bool, StateError> take_login_code(const StateStore& store, std::string_view code_digest);

// The stored form of an expiry (whole milliseconds, the remainder dropped) and its reading: a
// value outside the range of timestamps reads as the Unix epoch, so the session counts as expired.
std::int64_t expiry_milliseconds(Timestamp expiry);
Timestamp expiry_from_milliseconds(std::int64_t milliseconds);

}  // namespace quarrytide
