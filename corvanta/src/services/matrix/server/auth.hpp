// The Matrix session: the access token, user id, device id and homeserver name a client-server
// send needs. It comes from the session's store, from a token given in the URL, from a login with
// the URL's user and password or, when the homeserver refuses that login, from a registration;
// whoami completes a missing user id. The closing logout ends a session kept only in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <corvanta/plan.hpp>
#include "services/matrix/server/request.hpp"

namespace corvanta::matrix {

// The parts of one send that every step shares.
struct SessionSources {
  std::shared_ptr<const Config> config;
  std::shared_ptr<const MessageRecord> message;
  std::shared_ptr<Store> store;
  std::shared_ptr<const Environment> env;
  DeliveryProgress* progress = nullptr;
  std::uint64_t piece = 0;
};

// A new session filled from the store's session keys.
[[nodiscard]] Session load_session(SessionSources sources);

using SessionStep = std::move_only_function<Plan(Session)>;
// Establishes the session, then continues with `ready` once the user id is known (as far as the
// homeserver tells it). A session that cannot be had ends the send with its failure.
[[nodiscard]] Plan matrix_login(Session session, SessionStep ready);

// Whether the closing plan logs the loaded session out: a non-empty token that a login or a
// registration made, kept in a store without a file.
[[nodiscard]] bool should_log_out(const ServerSession& session);
// POST "/logout", then the session keys removed from the store whatever the answer.
[[nodiscard]] Plan matrix_logout(Session session);

}  // namespace corvanta::matrix
