// Turning the targets of a Matrix send into joined rooms. A room target (an id, an alias or a bare
// name) is completed with a server, answered from the room cache in the session's store or joined
// (an alias that does not exist yet is created); a user target gets its direct-message room from
// the cache, from the account's `m.direct` record, or as a new room recorded there. Each search
// ends with exactly one call of its continuation.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <corvanta/plan.hpp>
#include "services/matrix/server/request.hpp"

namespace corvanta::matrix {

using RoomIdStep = std::move_only_function<Plan(Session, std::optional<std::string> room_id)>;
using RoomValueStep = std::move_only_function<Plan(Session, std::optional<nlohmann::json> room)>;
using RoomListStep = std::move_only_function<Plan(Session, std::vector<nlohmann::json> rooms)>;

// The joined room id of one room entry's value, or none.
[[nodiscard]] Plan matrix_resolve_rooms(Session session, const nlohmann::json& room, RoomIdStep next);
// GET "/joined_rooms": the list the account has joined (empty when the answer has none).
[[nodiscard]] Plan matrix_joined_rooms(Session session, RoomListStep next);
// The user's direct-message room, found or made; none when it cannot be had.
[[nodiscard]] Plan matrix_dm_room(Session session, const std::string& user, RoomValueStep next);

// A room cache entry: none when not cached; a cached room that cannot be joined gives an empty id.
struct CachedRoom {
  std::optional<std::string> id;
};
[[nodiscard]] std::optional<CachedRoom> cached_room_id(const Store& store, const std::string& key);

// Logged under "corvanta::services::matrix::server::rooms" and recorded.
void warn_rooms(std::string text);

}  // namespace corvanta::matrix
