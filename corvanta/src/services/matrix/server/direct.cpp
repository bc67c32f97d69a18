// The direct-message rooms of Matrix user targets (declared in rooms.hpp).
#include <fmt/format.h>

#include "services/json_value.hpp"
#include "services/matrix/discovery.hpp"
#include "services/matrix/identifiers.hpp"
#include "services/matrix/server/rooms.hpp"
#include "store.hpp"

namespace corvanta::matrix {

namespace {

// Empty text counts as absent.
bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// What is known of the account's `m.direct` record. It may be written back only when it was read,
// or when the homeserver said there is none: a record rebuilt from nothing would drop every other
// user's rooms.
struct DirectRecord {
  // Defaults to an unwritable empty record, so DirectRecord{} never leads to a write.
  nlohmann::json members = nlohmann::json::object();
  bool writable = false;
};

std::string direct_record_path(const ServerSession& session) {
  // The user id is percent-encoded, so its "@" and ":" travel inside one path segment.
  return "/user/" + encode_path_segment(*session.user_id) + "/account_data/m.direct";
}

Plan room_created(Session session, ServerReply reply, const std::string& user_id, DirectRecord record,
                  RoomValueStep next) {
  // A failed reply, or one without a usable room id, gives `next` none and caches nothing.
  if (!reply.ok || !reply.body.is_object()) {
    warn_rooms(fmt::format("Matrix DM: failed to create room for {}.", user_id));
    return next(std::move(session), std::nullopt);
  }
  const auto room = reply.body.find("room_id");
  if (room == reply.body.end() || !json_truthy(*room)) return next(std::move(session), std::nullopt);
  nlohmann::json room_id = *room;
  // Cached before the record update, so a later send reuses the room even if the PUT fails.
  session->store->set("dm_room_" + user_id, room_id, session_lifetime);
  // Without the account's own user id there is no record path, so only the cache keeps the room.
  if (!has_text(session->user_id)) return next(std::move(session), std::move(room_id));
  if (!record.writable) {
    warn_rooms(fmt::format("Matrix DM: the direct-chat record could not be read; the room {} of {} is not added to it.",
                           json_value_text(room_id), user_id));
    return next(std::move(session), std::move(room_id));
  }
  // For example, the record {"@a:x": ["!r1:x"]} with a new room "!r2:x" for "@b:x" becomes
  // {"@a:x": ["!r1:x"], "@b:x": ["!r2:x"]}. A non-array entry for the user is replaced by a new
  // array.
  nlohmann::json& rooms = record.members[user_id];
  if (!rooms.is_array()) rooms = nlohmann::json::array();
  rooms.push_back(room_id);
  ServerRequest request{
      .path = direct_record_path(*session), .method = Method::Put, .body = std::move(record.members), .auth = true};
  // The PUT's answer is not examined: the room is handed on either way.
  return server_call(std::move(session), std::move(request),
                     [room_id = std::move(room_id), next = std::move(next)](Session session, ServerReply) mutable {
                       return next(std::move(session), std::move(room_id));
                     });
}

Plan create_dm_room(Session session, const std::string& user_id, DirectRecord record, RoomValueStep next) {
  nlohmann::json body = {
      {"invite", nlohmann::json::array({user_id})}, {"is_direct", true}, {"preset", "trusted_private_chat"}};
  ServerRequest request{.path = "/createRoom", .method = Method::Post, .body = std::move(body), .auth = true};
  return server_call(
      std::move(session), std::move(request),
      [user_id, record = std::move(record), next = std::move(next)](Session session, ServerReply reply) mutable {
        return room_created(std::move(session), std::move(reply), user_id, std::move(record), std::move(next));
      });
}

Plan direct_rooms_reply(Session session, ServerReply reply, const std::string& user_id, RoomValueStep next) {
  if (!reply.ok || !reply.body.is_object()) {
    // A plain 404 means the account has no m.direct record yet, so a new record may be written.
    // Any other failure leaves the record unwritable.
    const bool none_yet = !reply.error && reply.status == 404;
    return create_dm_room(std::move(session), user_id, DirectRecord{.writable = none_yet}, std::move(next));
  }
  // A missing member defaults to an empty array.
  const nlohmann::json member = reply.body.value(user_id, nlohmann::json::array());
  if (!json_truthy(member)) {
    // The record that was read is kept whole, so the later write keeps every other user's rooms.
    return create_dm_room(std::move(session), user_id, DirectRecord{std::move(reply.body), true}, std::move(next));
  }
  nlohmann::json room;
  // A string entry is the room itself; for an array, the first listed room is used.
  if (member.is_string()) room = member;
  else if (member.is_array()) room = member.front();
  else return next(std::move(session), std::nullopt);
  session->store->set("dm_room_" + user_id, room, session_lifetime);
  return next(std::move(session), std::move(room));
}

}  // namespace

Plan matrix_dm_room(Session session, const std::string& user, RoomValueStep next) {
  // The pattern accepts percent-encoded marks and surrounding blanks, such as "%40bob".
  const std::optional<MatrixId> id = match_user_id(user);
  if (!id) {
    warn_rooms(fmt::format("Matrix DM: invalid user identifier {}.", debug_quoted(user)));
    return next(std::move(session), std::nullopt);
  }
  std::optional<std::string> server = id->server;
  // A target without a server takes the session's homeserver; for example "@bob" with home_server
  // "example.org" becomes "@bob:example.org".
  if (!server && has_text(session->home_server)) server = session->home_server;
  if (!server) {
    warn_rooms(fmt::format("Matrix DM: no home server known for user {}.", debug_quoted(user)));
    return next(std::move(session), std::nullopt);
  }
  // The rebuilt id keys both the cache and the record, so "%40bob:example.org" and
  // "@bob:example.org" share one room.
  const std::string user_id = "@" + id->local + ":" + *server;
  if (std::optional<nlohmann::json> cached = session->store->get("dm_room_" + user_id);
      cached && json_truthy(*cached)) {
    return next(std::move(session), std::move(*cached));
  }
  // Without the account's user id the record cannot be read, so a room is made and no record is
  // written.
  if (!has_text(session->user_id)) return create_dm_room(std::move(session), user_id, DirectRecord{}, std::move(next));
  ServerRequest request{.path = direct_record_path(*session), .method = Method::Get, .auth = true};
  return server_call(std::move(session), std::move(request),
                     [user_id, next = std::move(next)](Session session, ServerReply reply) mutable {
                       return direct_rooms_reply(std::move(session), std::move(reply), user_id, std::move(next));
                     });
}

}  // namespace corvanta::matrix
