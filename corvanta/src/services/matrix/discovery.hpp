// Which homeserver address the client-server requests go to. Over https, with the "discovery"
// option on, the configured host's well-known document may name another base URL; it is checked
// against the homeserver's versions endpoint (and the identity server's, when named) and the
// result kept for a day in the session's store. Every operation asks `server_base_url` first and
// runs the discovery when it answers none.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <corvanta/plan.hpp>
#include "services/matrix/server/request.hpp"

namespace corvanta::matrix {

// The base URL of the session's next request; none while discovery has to run first.
[[nodiscard]] std::optional<std::string> server_base_url(const ServerSession& session);

using FoundStep = std::move_only_function<Plan(Session, bool found)>;
// Runs the discovery, then `next` with whether it succeeded. A failure is a recorded warning and
// leaves no cache entry.
[[nodiscard]] Plan matrix_well_known_url(Session session, FoundStep next);

using BaseStep = std::move_only_function<Plan(Session, std::optional<std::string> base)>;
// `next` with the base to use: at once when one is known, else after the discovery (none when it
// failed).
[[nodiscard]] Plan with_server_base(Session session, BaseStep next);
// One client-server operation: discovery when needed, then the request at the base found.
[[nodiscard]] Plan server_call(Session session, ServerRequest request, ReplyHandler handler);

// An https URL whose authority is a valid host (or bracketed address) with an optional port of
// 1 to 65535, without user information or a fragment.
[[nodiscard]] bool is_https_base_url(std::string_view text);

}  // namespace corvanta::matrix
