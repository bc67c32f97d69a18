// Delivering one piece of a message in the Matrix client-server mode, once the session is ready:
// the configured rooms, then a direct-message room for each configured user (or, when the URL
// names neither, every room the account has joined) are served one by one. The attachments are
// uploaded once, before the first room's events; each room then gets the notification image
// (API version 2), one event per attachment and the text event. A room whose text went through
// with all its attachments is marked delivered for this piece, so a retry of the piece skips it.
// The send ends as one outcome per target, or as the failure that stopped it.
#pragma once

#include <corvanta/plan.hpp>
#include "services/matrix/server/request.hpp"

namespace corvanta::matrix {

// The walk over the targets; the end of the send.
[[nodiscard]] Plan matrix_deliver(Session session);

// The progress key of a target's delivered mark for the session's piece: "target:{piece}:{target}".
[[nodiscard]] std::string delivered_key(const ServerSession& session, std::string_view target);

}  // namespace corvanta::matrix
