/*
 * Resolves one room target to a room id the account has joined, answering from the store's room
 * cache when it can. A room id or alias is completed with a server and looked up under that key;
 * otherwise it is joined with POST /join, and a join reply carrying a room id is cached. An alias
 * the server does not know is created as a private room, and if creation reports the alias already
 * in use, its room id is read from the room directory. Each path ends in exactly one call of the
 * caller's continuation, with the room id or none.
 */
#include "services/matrix/server/rooms.hpp"

#include <fmt/format.h>

#include "services/matrix/discovery.hpp"
#include "services/matrix/identifiers.hpp"
#include "store.hpp"
#include "warnings.hpp"

namespace corvanta::matrix {

namespace {

constexpr std::string_view log_target = "corvanta::services::matrix::server::rooms";

// An empty string counts as absent, so an empty server never ends up in a key or a path.
bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// A body that is not an object, or lacks a string room_id, gives none rather than an error.
std::optional<std::string> room_id_text(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find("room_id");
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// True only for an object body whose errcode is a string equal to code; a non-JSON or empty body
// never matches.
bool has_error_code(const ServerReply& reply, std::string_view code) {
  if (!reply.body.is_object()) return false;
  const auto found = reply.body.find("errcode");
  return found != reply.body.end() && found->is_string() && found->get_ref<const std::string&>() == code;
}

// An alias's server: its own, else the session's homeserver, else the one of the user id.
std::optional<std::string> alias_server(const ServerSession& session, const MatrixId& alias) {
  if (has_text(alias.server)) return alias.server;
  if (has_text(session.home_server)) return session.home_server;
  // An empty value at any level falls through to the next, so the session's homeserver wins over
  // the server in the user id.
  if (session.user_id) {
    if (auto server = server_name_of(*session.user_id); has_text(server)) return server;
  }
  return std::nullopt;
}

// Only a room id the homeserver named is kept: one odd answer must not make the room unjoinable
// for good.
void cache_room(Store& store, const std::string& key, const std::string& room_id, const std::string& server) {
  // The entry holds the room id and the server it was resolved on; cached_room_id reads only its
  // id.
  store.set(key, nlohmann::json{{"id", room_id}, {"home_server", server}}, std::nullopt);
}

// A failed join caches nothing. A successful join whose body lacks a room id also hands on none,
// without caching.
Plan join_reply(Session session, ServerReply reply, const std::string& key, const std::string& server,
                RoomIdStep next) {
  if (!reply.ok) return next(std::move(session), std::nullopt);
  std::optional<std::string> room_id = room_id_text(reply.body);
  if (room_id) cache_room(*session->store, key, *room_id, server);
  return next(std::move(session), std::move(room_id));
}

// Directory answers are passed on without being cached.
Plan directory_reply(Session session, ServerReply reply, RoomIdStep next) {
  if (!reply.ok) return next(std::move(session), std::nullopt);
  return next(std::move(session), room_id_text(reply.body));
}

// Used only after room creation reports M_ROOM_IN_USE: the alias is rebuilt as #local:server and
// sent, encoded as one path segment, as an authenticated GET to the room directory.
Plan look_alias_up(Session session, const std::string& alias, RoomIdStep next) {
  const std::optional<MatrixId> matched = match_room_alias(alias);
  const std::optional<std::string> server = matched ? alias_server(*session, *matched) : std::nullopt;
  if (!server) return next(std::move(session), std::nullopt);
  ServerRequest request{.path = "/directory/room/" + encode_path_segment("#" + matched->local + ":" + *server),
                        .method = Method::Get,
                        .auth = true};
  return server_call(std::move(session), std::move(request),
                     [next = std::move(next)](Session session, ServerReply reply) mutable {
                       return directory_reply(std::move(session), std::move(reply), std::move(next));
                     });
}

// The room is cached under the alias the server reports in room_alias, not under the requested
// text, and only when both that alias and the room id are strings. M_ROOM_IN_USE means the alias
// exists after all, so the directory is asked for its room id.
Plan alias_room_created(Session session, ServerReply reply, const std::string& alias, const std::string& server,
                        RoomIdStep next) {
  if (reply.ok) {
    std::optional<std::string> room_id = room_id_text(reply.body);
    const auto room_alias = reply.body.is_object() ? reply.body.find("room_alias") : reply.body.end();
    if (room_id && room_alias != reply.body.end() && room_alias->is_string()) {
      cache_room(*session->store, room_alias->get<std::string>(), *room_id, server);
    }
    return next(std::move(session), std::move(room_id));
  }
  if (has_error_code(reply, "M_ROOM_IN_USE")) return look_alias_up(std::move(session), alias, std::move(next));
  return next(std::move(session), std::nullopt);
}

Plan create_alias_room(Session session, const std::string& alias, RoomIdStep next) {
  const std::optional<MatrixId> matched = match_room_alias(alias);
  const std::optional<std::string> server = matched ? alias_server(*session, *matched) : std::nullopt;
  if (!server) return next(std::move(session), std::nullopt);
  // For an alias with local part "ops", the room is named "#ops - " followed by the message's
  // app_desc, and "ops" is its alias local part.
  nlohmann::json body = {{"name", "#" + matched->local + " - " + session->message->app_desc},
                         {"preset", "trusted_private_chat"},
                         {"room_alias_name", matched->local},
                         {"visibility", "private"}};
  ServerRequest request{.path = "/createRoom", .method = Method::Post, .body = std::move(body), .auth = true};
  return server_call(std::move(session), std::move(request),
                     [alias = "#" + matched->local + ":" + *server, server = *server, next = std::move(next)](
                         Session session, ServerReply reply) mutable {
                       return alias_room_created(std::move(session), std::move(reply), alias, server, std::move(next));
                     });
}

Plan alias_join_reply(Session session, ServerReply reply, const std::string& alias, const std::string& server,
                      RoomIdStep next) {
  if (reply.ok) return join_reply(std::move(session), std::move(reply), alias, server, std::move(next));
  // A 404 counts only when a reply actually arrived with no exchange error; an M_NOT_FOUND errcode
  // counts under any status. Either one means the alias has no room yet, so one is created.
  if ((!reply.error && reply.status == 404) || has_error_code(reply, "M_NOT_FOUND")) {
    return create_alias_room(std::move(session), alias, std::move(next));
  }
  // Any other failure leaves the target unresolved; the warning shows the exchange error, else the
  // HTTP status.
  warn_rooms(
      fmt::format("Could not join Matrix room alias {} (error={}). If this is a private room, ensure the user "
                  "is invited or already joined. Otherwise specify the room_id (!...).",
                  alias, reply.error ? fmt_notify_error(*reply.error) : std::to_string(reply.status)));
  return next(std::move(session), std::nullopt);
}

// alias selects the reply path, and only alias joins fall back to creating the room. key is the
// cache key a successful join is stored under; path_text is what is joined.
Plan join(Session session, const std::string& path_text, const std::string& key, const std::string& server, bool alias,
          RoomIdStep next) {
  ServerRequest request{.path = "/join/" + encode_path_segment(path_text),
                        .method = Method::Post,
                        .body = nlohmann::json::object(),
                        .auth = true};
  return server_call(std::move(session), std::move(request),
                     [key, server, alias, next = std::move(next)](Session session, ServerReply reply) mutable {
                       if (alias)
                         return alias_join_reply(std::move(session), std::move(reply), key, server, std::move(next));
                       return join_reply(std::move(session), std::move(reply), key, server, std::move(next));
                     });
}

// A cached room answers at once; `std::nullopt` when the cache has no entry.
std::optional<Plan> from_cache(Session& session, const std::string& key, RoomIdStep& next) {
  // The session is moved only on a hit, so on a miss the caller still owns it and goes on to join.
  // A cached entry without a usable id reaches next as none, so that room fails without any
  // request.
  std::optional<CachedRoom> cached = cached_room_id(*session->store, key);
  if (!cached) return std::nullopt;
  return next(std::move(session), std::move(cached->id));
}

}  // namespace

// A missing entry, a non-object entry or one without id reads as not cached. An id that is not a
// string reads as cached with no id, and a string id is returned as it stands.
std::optional<CachedRoom> cached_room_id(const Store& store, const std::string& key) {
  const std::optional<nlohmann::json> entry = store.get(key);
  if (!entry || !entry->is_object()) return std::nullopt;
  const auto id = entry->find("id");
  if (id == entry->end()) return std::nullopt;
  if (!id->is_string()) return CachedRoom{};
  return CachedRoom{id->get<std::string>()};
}

Plan matrix_resolve_rooms(Session session, const nlohmann::json& room, RoomIdStep next) {
  // Without an access token nothing can be joined, and a non-string room value is never resolved;
  // both end as none without a warning.
  if (!session->access_token || !room.is_string()) return next(std::move(session), std::nullopt);
  const std::string& text = room.get_ref<const std::string&>();
  if (const std::optional<MatrixId> id = match_room_id(text)) {
    std::optional<std::string> server = id->server;
    if (!server && has_text(session->home_server)) server = session->home_server;
    const std::string key = server ? "!" + id->local + ":" + *server : "!" + id->local;
    // The cache key carries the server whenever one is known, but the join path keeps a bare id
    // unless the config's hsreq is set. Example: "!abc" with homeserver "example.org" and hsreq
    // false gives key "!abc:example.org" and join path "!abc"; with hsreq true both are
    // "!abc:example.org".
    const std::string path_text = !id->server && !session->config->hsreq ? "!" + id->local : key;
    if (auto answered = from_cache(session, key, next)) return std::move(*answered);
    // An id with no server anywhere is cached with an empty home_server.
    return join(std::move(session), path_text, key, server.value_or(""), false, std::move(next));
  }
  const std::optional<MatrixId> alias = match_room_alias(text);
  if (!alias) {
    warn_rooms(fmt::format("Ignoring illegally formed room {} from Matrix server list.", text));
    return next(std::move(session), std::nullopt);
  }
  const std::optional<std::string> server = alias_server(*session, *alias);
  if (!server) {
    warn_rooms(fmt::format("Could not resolve a homeserver for Matrix room alias {}.", text));
    return next(std::move(session), std::nullopt);
  }
  // The completed alias serves as both cache key and join path: "#ops" with homeserver
  // "example.org" gives "#ops:example.org".
  const std::string alias_text = "#" + alias->local + ":" + *server;
  if (auto answered = from_cache(session, alias_text, next)) return std::move(*answered);
  return join(std::move(session), alias_text, alias_text, *server, true, std::move(next));
}

Plan matrix_joined_rooms(Session session, RoomListStep next) {
  ServerRequest request{.path = "/joined_rooms", .method = Method::Get, .auth = true};
  return server_call(std::move(session), std::move(request),
                     [next = std::move(next)](Session session, ServerReply reply) mutable {
                       std::vector<nlohmann::json> rooms;
                       // A failed reply, or one without a joined_rooms array, gives an empty list,
                       // which the caller reports as having no rooms to notify. The entries are
                       // copied without checking that they are strings.
                       if (reply.ok && reply.body.is_object()) {
                         const auto joined = reply.body.find("joined_rooms");
                         if (joined != reply.body.end() && joined->is_array())
                           rooms.assign(joined->begin(), joined->end());
                       }
                       return next(std::move(session), std::move(rooms));
                     });
}

void warn_rooms(std::string text) { warn_and_record(log_target, std::move(text)); }

}  // namespace corvanta::matrix
