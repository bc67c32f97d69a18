// The Matrix client-server request layer. One send in the client-server mode is a chain of plan
// steps that hand one `ServerSession` from step to step (each step owns it while it runs); every
// request to the homeserver is described as a `ServerRequest`, built into an `HttpRequest` for the
// configured API version, and its answer read into a `ServerReply` — size cap, JSON, the 429
// throttling with at most two attempts and the waits the homeserver asks for — before the
// operation's reply handler decides the next step. Nothing here performs I/O: the plan runner
// does, on the sending thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "blocking/request.hpp"
#include <corvanta/duration.hpp>
#include <corvanta/env.hpp>
#include <corvanta/error.hpp>
#include <corvanta/plan.hpp>
#include "services/matrix/config.hpp"
#include "services/matrix/content.hpp"

namespace corvanta {

class DeliveryProgress;
class Store;

namespace matrix {

// One room to serve: how the target is named in outcomes and marks, and what is resolved.
struct RoomEntry {
  std::string target;
  nlohmann::json value;
};

// A served target (no error) or a failed one.
struct OutcomeRecord {
  std::string target;
  std::optional<Error> error;
};

struct ServerSession {
  std::deque<RoomEntry> rooms;
  std::vector<OutcomeRecord> outcomes;
  std::optional<std::string> access_token;
  std::optional<std::string> user_id;
  std::optional<std::string> device_id;
  std::optional<std::string> home_server;
  // The transaction id: the text of a token given in the URL, else the stored counter behind
  // this send's own random prefix, so that two processes sharing a store never reuse an id.
  std::optional<std::string> transaction_text;
  std::uint64_t transaction_counter = 0;
  std::string transaction_prefix;
  std::optional<std::vector<nlohmann::json>> uploads;
  std::optional<Duration> retry_after;  // what the last throttled reply asked for
  std::optional<Error> discovery_error;  // why the last discovery found no server
  Duration throttle_waited;  // all throttling waits of this send so far

  std::shared_ptr<const Config> config;
  std::shared_ptr<const MessageRecord> message;
  std::shared_ptr<Store> store;  // the key store, else the target's store
  std::shared_ptr<const Environment> env;
  DeliveryProgress* progress = nullptr;  // kept by the delivery across attempts; may be none
  std::uint64_t piece = 0;
};
using Session = std::unique_ptr<ServerSession>;

// The largest reply read: a longer one is discarded unread, as no answer the service uses comes
// near it.
inline constexpr std::uint64_t largest_reply = 1024 * 1024;

struct ServerRequest {
  enum class PathKind : std::uint8_t { Client, MediaUpload, Absolute };
  struct RawBody {
    std::shared_ptr<const std::string> bytes;
    std::string content_type;
  };

  PathKind kind = PathKind::Client;
  std::string path;  // the client path, or the whole URL of an Absolute request
  Method method = Method::Get;
  std::variant<std::monostate, nlohmann::json, RawBody> body;
  TextPairs query;
  bool auth = false;
  bool no_redirect = false;
  std::uint64_t reply_cap = largest_reply;
  // A 404 is an answer like any other, not a failure to warn about (a server without discovery).
  bool absent_is_normal = false;
};

struct ServerReply {
  std::optional<Error> error;  // the exchange itself failed
  nlohmann::json body = nlohmann::json::object();
  std::uint16_t status = 0;  // 0: no answer arrived (then `error` says why)
  bool ok = false;  // a 200 or 202 whose body was read as JSON
};

using ReplyHandler = std::move_only_function<Plan(Session, ServerReply)>;

// How long session keys, the transaction counter and direct-message rooms stay in the store.
inline constexpr Duration session_lifetime = Duration::from_seconds(1'728'000);

// The request at `base` (none: discovery failed, the handler hears status 500 and nothing is sent).
[[nodiscard]] Plan run_server_request(Session session, ServerRequest request, const std::optional<std::string>& base,
                                      ReplyHandler handler);
// The first of at most two attempts at `url`.
[[nodiscard]] Plan start_server_request(Session session, ServerRequest request, std::string url, ReplyHandler handler);
// The wait a throttled reply asks for, when it is a positive finite number of milliseconds.
[[nodiscard]] std::optional<Duration> reply_retry_after(const nlohmann::json& body);
// The error as rate-limited with the remembered wait, which is cleared; unchanged without one.
[[nodiscard]] Error rate_limited_error(ServerSession& session, Error error);

// The transaction id as the event path writes it.
[[nodiscard]] std::string transaction_id(const ServerSession& session);
// Moves to the next transaction id; a logged-in session keeps its counter in the store.
void advance_transaction(ServerSession& session);

// Warnings of the layer, logged and recorded under "corvanta::services::matrix::server".
void warn_server(std::string text);

}  // namespace matrix
}  // namespace corvanta
