/*
 * Establishes the session that a Matrix client-server send needs, and ends it afterwards.
 * load_session fills a session from the store's keys. matrix_login then keeps a stored token,
 * takes a URL token (a password without a user) or posts a password login, and every successful
 * path goes through matrix_whoami so that the next step sees a user id wherever the homeserver
 * gives one. A successful login writes the token, ids and homeserver back to the store, and
 * matrix_logout clears them. Login failures end the plan with an error that carries the
 * homeserver's wait when the exchange ended throttled.
 */
#include "services/matrix/server/auth.hpp"

#include "services/matrix/discovery.hpp"
#include "services/matrix/identifiers.hpp"
#include "store.hpp"
#include "warnings.hpp"

namespace corvanta::matrix {

namespace {

constexpr std::string_view log_target = "corvanta::services::matrix::server::auth";

// An empty string counts as absent throughout this file.
bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// Non-string members, such as numbers or null, read as none.
std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The homeserver named by the user id, when the session knows none.
void complete_home_server(ServerSession& session) {
  // A known non-empty homeserver is kept; otherwise "@bob:example.org" gives "example.org", and a
  // user id without a colon leaves the homeserver unset.
  if (has_text(session.home_server) || !session.user_id) return;
  if (auto server = server_name_of(*session.user_id)) session.home_server = std::move(server);
}

void apply_session_fields(ServerSession& session, const nlohmann::json& reply) {
  // Each of these three fields is replaced, so a reply lacking a member clears the value that was
  // loaded from the store.
  session.access_token = text_member(reply, "access_token");
  session.user_id = text_member(reply, "user_id");
  session.device_id = text_member(reply, "device_id");
  if (auto home_server = text_member(reply, "home_server"); has_text(home_server)) {
    session.home_server = std::move(home_server);
  } else {
    complete_home_server(session);
  }
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The token and user id are written even when absent, as JSON null, replacing older values. An
// empty homeserver or device id leaves the stored one as it was.
void save_session(ServerSession& session) {
  Store& store = *session.store;
  store.set("access_token", text_or_null(session.access_token), session_lifetime);
  if (has_text(session.home_server)) store.set("home_server", *session.home_server, session_lifetime);
  store.set("user_id", text_or_null(session.user_id), session_lifetime);
  if (has_text(session.device_id)) store.set("device_id", *session.device_id, session_lifetime);
}

// The device the session already has, else a display name for the new one.
void add_device(nlohmann::json& body, const ServerSession& session) {
  // Sending the known device id makes the login continue the stored device.
  if (has_text(session.device_id)) body["device_id"] = *session.device_id;
  else body["initial_device_display_name"] = session.message->app_id;
}

using ReplyStep = Plan (*)(Session, ServerReply, SessionStep);

// The handler that hands the reply and the rest of the login to `step`.
ReplyHandler reply_to(ReplyStep step, SessionStep ready) {
  // The lambda is mutable because `ready` is move-only and must be moved into the step.
  return [step, ready = std::move(ready)](Session session, ServerReply reply) mutable {
    return step(std::move(session), std::move(reply), std::move(ready));
  };
}

Plan login_failed(Session session, Error error) {
  // rate_limited_error turns the failure into a rate-limit error carrying the wait when the last
  // exchange ended throttled.
  return Plan::fail(rate_limited_error(*session, error_with_context(std::move(error), "login")));
}

Plan whoami_reply(Session session, ServerReply reply, SessionStep ready) {
  // A failed whoami is not fatal: the send continues with whatever ids it already has.
  if (!reply.ok || !reply.body.is_object()) return ready(std::move(session));
  if (auto user_id = text_member(reply.body, "user_id"); has_text(user_id)) session->user_id = std::move(user_id);
  if (auto device_id = text_member(reply.body, "device_id"); has_text(device_id)) {
    session->device_id = std::move(device_id);
  }
  complete_home_server(*session);
  // Only non-empty values are stored, each with the session's lifetime.
  for (const auto& [key, value] : {std::pair{"user_id", &session->user_id}, std::pair{"device_id", &session->device_id},
                                   std::pair{"home_server", &session->home_server}}) {
    if (has_text(*value)) session->store->set(key, **value, session_lifetime);
  }
  return ready(std::move(session));
}

// The user id is what every later step needs; the homeserver tells it when the store did not.
Plan matrix_whoami(Session session, SessionStep ready) {
  // No request is made when the store or the login already gave a user id.
  if (has_text(session->user_id)) return ready(std::move(session));
  ServerRequest request{.path = "/account/whoami", .method = Method::Get, .auth = true};
  return server_call(std::move(session), std::move(request), reply_to(whoami_reply, std::move(ready)));
}

// The homeserver's own words for a refusal: its "errcode" and "error", as far as it gave them.
std::string refusal_text(const ServerReply& reply) {
  std::string text = "Matrix login refused";
  // A non-object body contributes no members. For example, errcode "M_FORBIDDEN" with error
  // "Invalid password" gives "Matrix login refused: M_FORBIDDEN Invalid password".
  const std::optional<std::string> code = reply.body.is_object() ? text_member(reply.body, "errcode") : std::nullopt;
  const std::optional<std::string> error = reply.body.is_object() ? text_member(reply.body, "error") : std::nullopt;
  if (has_text(code)) text += ": " + *code;
  if (has_text(error)) text += (has_text(code) ? " " : ": ") + *error;
  return text;
}

// A refused login fails the send with the homeserver's reason; no account is ever made on the
// user's behalf (that would send from an account the user never created).
Plan login_reply(Session session, ServerReply reply, SessionStep ready) {
  // An accepted reply without a token fails, and nothing is saved for it.
  if (reply.ok && reply.body.is_object()) {
    apply_session_fields(*session, reply.body);
    if (has_text(session->access_token)) {
      save_session(*session);
      return matrix_whoami(std::move(session), std::move(ready));
    }
    return login_failed(std::move(session), Error::Service{"Matrix login failed"});
  }
  // A transport error is passed on as it came.
  if (reply.error) return login_failed(std::move(session), std::move(*reply.error));
  if (reply.ok) return login_failed(std::move(session), Error::Service{"Matrix login failed"});
  // Any 4xx other than 429 counts as a refusal and carries the homeserver's reason. A 429, a 5xx
  // or a missing status keeps the generic text.
  const bool refused = reply.status >= 400 && reply.status < 500 && reply.status != 429;
  return login_failed(std::move(session), Error::Http{reply.status, refused ? refusal_text(reply) : "Matrix login failed"});
}

Plan matrix_password_login(Session session, SessionStep ready) {
  const Config& config = *session->config;
  // Reached only when both user and password are set (see matrix_login).
  nlohmann::json body = {{"type", "m.login.password"}, {"password", *config.password}};
  // V3 names the user through an identifier object; the older form uses a bare "user" member.
  if (config.version == MatrixVersion::V3) body["identifier"] = {{"type", "m.id.user"}, {"user", *config.user}};
  else body["user"] = *config.user;
  add_device(body, *session);
  // Redirects are not followed for the login, so the password body goes only to the base that was
  // found.
  ServerRequest request{.path = "/login",
                        .method = Method::Post,
                        .body = std::move(body),
                        .auth = true,
                        .no_redirect = true};
  return server_call(std::move(session), std::move(request), reply_to(login_reply, std::move(ready)));
}

}  // namespace

Session load_session(SessionSources sources) {
  auto session = std::make_unique<ServerSession>();
  session->config = std::move(sources.config);
  session->message = std::move(sources.message);
  session->store = std::move(sources.store);
  session->env = std::move(sources.env);
  session->progress = sources.progress;
  session->piece = sources.piece;
  const Store& store = *session->store;
  session->home_server = store.get_text("home_server");
  session->user_id = store.get_text("user_id");
  session->access_token = store.get_text("access_token");
  session->device_id = store.get_text("device_id");
  // The transaction counter is read only alongside a stored token; without one it starts at zero.
  if (session->access_token) {
    const std::optional<nlohmann::json> counter = store.get("transaction_id");
    if (counter && counter->is_number_unsigned()) session->transaction_counter = counter->get<std::uint64_t>();
  }
  // A fresh random prefix for each session keeps transaction ids distinct from earlier runs, even
  // when the counter restarts.
  session->transaction_prefix = session->env->random_hex(6) + "-";
  complete_home_server(*session);
  return session;
}

Plan matrix_login(Session session, SessionStep ready) {
  const Config& config = *session->config;
  // A stored token is used without being checked here; whoami runs only if the user id is missing.
  if (session->access_token) return matrix_whoami(std::move(session), std::move(ready));
  // A password without a user is an access token given in the URL. Its transaction ids come from
  // random UUIDs instead of the counter.
  if (has_text(config.password) && !config.user) {
    session->access_token = config.password;
    session->transaction_text = session->env->random_uuid();
    return matrix_whoami(std::move(session), std::move(ready));
  }
  if (config.user && config.password) return matrix_password_login(std::move(session), std::move(ready));
  warn_and_record(log_target, "Failed to login to Matrix server: token or user/pass combo is missing.");
  return login_failed(std::move(session), Error::Service{"Matrix login failed: no token and no user and password"});
}

bool should_log_out(const ServerSession& session) {
  // A store with a folder keeps the session for later runs, so that session is not logged out. A
  // token taken from the URL is not logged out either.
  if (session.store->folder() || !has_text(session.access_token)) return false;
  const Config& config = *session.config;
  return !(config.password == session.access_token && !config.user);
}

Plan matrix_logout(Session session) {
  ServerRequest request{.path = "/logout", .method = Method::Post, .body = nlohmann::json::object(), .auth = true};
  return server_call(std::move(session), std::move(request), [](Session session, ServerReply) {
    // The keys are cleared whatever the reply, including a failed exchange.
    session->store->clear(
        {"access_token", "home_server", "user_id", "transaction_id", "device_id", "e2ee_keys_uploaded"});
    return Plan::done();
  });
}

}  // namespace corvanta::matrix
