/*
 * Sends one client-server request and reduces its answer to a ServerReply for the handler.
 * run_server_request builds the URL from the base and the version's prefix, and an Attempt then
 * carries the request through matrix_server_request and matrix_server_response. A 429 goes through
 * throttled, which sleeps and sends again within the allowed attempts and a per-send waiting
 * budget kept in the session. The session also keeps the wait that a final throttle reported,
 * which rate_limited_error attaches to an error, and the transaction ids that advance_transaction
 * moves on.
 */
#include "services/matrix/server/request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "http1/exchange.hpp"
#include "json.hpp"
#include "store.hpp"
#include "warnings.hpp"

namespace corvanta::matrix {

namespace {

constexpr std::string_view log_target = "corvanta::services::matrix::server";
// Two attempts: the first, plus one retry after a throttling wait.
constexpr int attempts_allowed = 2;
constexpr double longest_throttle_seconds = 300;
// The most one send waits for throttling in all, however many rooms ask: the longest time any one
// exchange may take.
constexpr Duration throttle_budget = max_exchange_time;

// One request in flight: what to send again after a throttling wait and what the last answer was.
struct Attempt {
  ServerRequest request;
  std::string url;
  // Counted down in throttled; at zero, matrix_server_request hands over the last answer without
  // sending.
  int attempts_left = attempts_allowed;
  nlohmann::json last_body = nlohmann::json::object();
  std::uint16_t last_status = 0;  // none until a server answers
  ReplyHandler handler;
};

Plan matrix_server_request(Session session, Attempt attempt);

// Any version other than V2 uses the v3 paths.
std::string_view client_prefix(MatrixVersion version) {
  return version == MatrixVersion::V2 ? "/_matrix/client/r0" : "/_matrix/client/v3";
}

std::string_view media_prefix(MatrixVersion version) {
  return version == MatrixVersion::V2 ? "/_matrix/media/r0" : "/_matrix/media/v3";
}

HttpRequest http_request_of(const ServerSession& session, const ServerRequest& request, const std::string& url) {
  HttpRequest out{.method = request.method, .url = url};
  out = request_header(std::move(out), "User-Agent", session.message->app_id);
  out = request_header(std::move(out), "Accept", "application/json");
  // The header is left out while the session has no token, as during a password login.
  if (request.auth && session.access_token) {
    out = request_header(std::move(out), "Authorization", "Bearer " + *session.access_token);
  }
  if (const auto* json = std::get_if<nlohmann::json>(&request.body)) {
    out = request_json_body(std::move(out), *json);
  } else if (const auto* raw = std::get_if<ServerRequest::RawBody>(&request.body)) {
    out = request_header(std::move(out), "Content-Type", raw->content_type);
    // A raw body without bytes is sent as an empty body.
    out.body = raw->bytes ? raw->bytes : std::make_shared<const std::string>();
  }
  out = request_query_pairs(std::move(out), request.query);
  out.follow_redirects = !request.no_redirect;
  return out;
}

// "1000" for a whole number of milliseconds, else its shortest decimal form.
std::string millis_text(double millis) {
  // For example, 1500.0 gives "1500" and 1500.5 gives "1500.5". The 1e15 bound keeps the cast
  // within long long.
  if (std::trunc(millis) == millis && std::fabs(millis) < 1e15)
    return fmt::format("{}", static_cast<long long>(millis));
  return fmt::format("{}", millis);
}

// A positive, finite number of seconds (capped) as a duration.
Duration duration_of_seconds(double seconds) {
  // Seconds are clamped to 1e18 before the cast so the whole part fits. For example, 1.25 gives 1
  // s and 250000000 ns, with the nanoseconds capped below one second against rounding.
  const auto whole = static_cast<std::uint64_t>(std::min(seconds, 1e18));
  return {whole, static_cast<std::uint32_t>(std::min((seconds - static_cast<double>(whole)) * 1e9, 999'999'999.0))};
}

Duration sleep_for_millis(double millis) {
  // Non-finite, zero and negative waits mean no pause. Waits are capped at 300 s, so 600000 ms
  // sleeps 300 s.
  if (!std::isfinite(millis) || millis <= 0) return Duration::zero();
  return duration_of_seconds(std::min(millis / 1000, longest_throttle_seconds));
}

Plan hand_over(Session session, Attempt& attempt, ServerReply reply) {
  return attempt.handler(std::move(session), std::move(reply));
}

Plan throttled(Session session, Attempt attempt, nlohmann::json body) {
  // A body that names no usable wait ends the request as a bare 429, without a retry and without
  // recording a wait.
  const auto refuse = [&] { return hand_over(std::move(session), attempt, ServerReply{.status = 429}); };
  if (!body.is_object()) return refuse();
  const nlohmann::json* wait = nullptr;
  if (const auto member = body.find("retry_after_ms"); member != body.end()) {
    wait = &*member;
  } else if (const auto error = body.find("error"); error != body.end()) {
    // A non-object "error" member ends the request the same way.
    if (!error->is_object()) return refuse();
    if (const auto inner = error->find("retry_after_ms"); inner != error->end()) wait = &*inner;
  }
  // The wait is one second when the body names none; true counts as 1 ms and false as 0 ms.
  double millis = 1000;
  if (wait != nullptr) {
    if (wait->is_number()) millis = wait->get<double>();
    else if (wait->is_boolean()) millis = wait->get<bool>() ? 1 : 0;
    else return refuse();
  }
  // For example, the first throttle takes attempts_left from 2 to 1 and warns "retries left 1".
  const int retries_left = attempt.attempts_left - 1;
  warn_server(fmt::format("Matrix server requested we throttle back {}ms; retries left {}.", millis_text(millis),
                          retries_left));
  attempt.attempts_left = retries_left;
  attempt.last_body = std::move(body);
  attempt.last_status = 429;
  // No request follows the last allowed attempt, so there is nothing to wait for; nor once the
  // send has used up its throttling budget.
  const auto budget = throttle_budget.as_chrono() - session->throttle_waited.as_chrono();
  // Setting attempts_left to zero makes matrix_server_request hand over the 429 and record its
  // wait instead of sending.
  if (retries_left <= 0 || budget.count() <= 0) {
    attempt.attempts_left = 0;
    return matrix_server_request(std::move(session), std::move(attempt));
  }
  // For example, with 10 s of budget left, a 30000 ms wait sleeps 10 s. The total waited grows by
  // the pause, so later throttles in the same send share what remains.
  const Duration pause = std::min(sleep_for_millis(millis), Duration::from_chrono(budget));
  session->throttle_waited = Duration::from_chrono(session->throttle_waited.as_chrono() + pause.as_chrono());
  std::vector<Plan> steps;
  steps.push_back(Plan::sleep(pause));
  // Deferred so that the request is built and sent only after the sleep.
  steps.push_back(Plan::defer([session = std::move(session), attempt = std::move(attempt)]() mutable {
    return matrix_server_request(std::move(session), std::move(attempt));
  }));
  return Plan::seq(std::move(steps));
}

Plan matrix_server_response(Session session, Attempt attempt, HttpResult result) {
  if (!result) {
    // A transport failure keeps the last throttled body and status, so a failed retry still
    // reports the 429.
    ServerReply reply{.error = std::move(result.error()), .body = attempt.last_body, .status = attempt.last_status};
    return hand_over(std::move(session), attempt, std::move(reply));
  }
  const std::uint16_t status = result->status;
  // An expected 404 is handed over as not ok and without a body, before the size check and the
  // warnings.
  if (status == 404 && attempt.request.absent_is_normal) {
    return hand_over(std::move(session), attempt, ServerReply{.status = status});
  }
  // An oversized reply is dropped before it is parsed.
  if (result->body.size() > attempt.request.reply_cap) {
    warn_server(fmt::format("Matrix response exceeded {} bytes; discarding it.", attempt.request.reply_cap));
    return hand_over(std::move(session), attempt, ServerReply{.status = status});
  }
  // An error reply is read only as far as its handling needs: its code, its text and its wait.
  const bool accepted = status == 200 || status == 202;
  nlohmann::json body = (accepted ? parse_json_document(result->body)
                                  : read_json_members(result->body, {"errcode", "error", "retry_after_ms"}))
                            .value_or(nlohmann::json::value_t::discarded);
  // A body that fails to parse is handed over with its status only.
  if (body.is_discarded()) {
    warn_server("Invalid response from Matrix server.");
    return hand_over(std::move(session), attempt, ServerReply{.status = status});
  }
  // A 429 never reaches the handler from here; it does so only through throttled's refusal or once
  // the attempts are exhausted.
  if (status == 429) return throttled(std::move(session), std::move(attempt), std::move(body));
  if (accepted) {
    // A success clears any wait recorded by an earlier throttled request of this send.
    session->retry_after.reset();
    return hand_over(std::move(session), attempt, ServerReply{.body = std::move(body), .status = status, .ok = true});
  }
  warn_server(fmt::format("Failed to handshake with Matrix server: error={}.", status));
  return hand_over(std::move(session), attempt, ServerReply{.body = std::move(body), .status = status});
}

Plan matrix_server_request(Session session, Attempt attempt) {
  if (attempt.attempts_left <= 0) {
    // A wait is recorded only when the last answer was a throttle; the handler gets the status
    // without the body.
    if (attempt.last_status == 429) session->retry_after = reply_retry_after(attempt.last_body);
    return hand_over(std::move(session), attempt, ServerReply{.status = attempt.last_status});
  }
  HttpRequest request = http_request_of(*session, attempt.request, attempt.url);
  return Plan::http(std::move(request),
                    [session = std::move(session), attempt = std::move(attempt)](HttpResult result) mutable {
                      return matrix_server_response(std::move(session), std::move(attempt), std::move(result));
                    });
}

Error converted_for_wait(Error error, Duration wait) {
  // A service error becomes a 429 rate-limit with its text, and an HTTP 429 keeps its reason. A
  // context is rebuilt around its converted source; anything else, such as a 403, passes
  // unchanged.
  if (const auto* service = error.as<Error::Service>()) return Error::RateLimited{429, service->text, wait};
  if (const auto* http = error.as<Error::Http>(); http != nullptr && http->status == 429) {
    return Error::RateLimited{429, http->reason, wait};
  }
  if (const auto* context = error.as<Error::Context>(); context != nullptr && context->source) {
    return error_with_context(converted_for_wait(*context->source, wait), context->context);
  }
  return error;
}

}  // namespace

Plan run_server_request(Session session, ServerRequest request, const std::optional<std::string>& base,
                        ReplyHandler handler) {
  if (!base) {
    // A missing base fails the request without sending, using the discovery's own error when one
    // was recorded.
    Error cause = session->discovery_error.value_or(Error(Error::Service{"Matrix server discovery failed"}));
    return handler(std::move(session), ServerReply{.error = std::move(cause)});
  }
  std::string url;
  switch (request.kind) {
    case ServerRequest::PathKind::Client:
      url = *base + std::string(client_prefix(session->config->version)) + request.path;
      break;
    case ServerRequest::PathKind::MediaUpload:
      url = *base + std::string(media_prefix(session->config->version)) + "/upload";
      break;
    // An absolute path ignores the base.
    case ServerRequest::PathKind::Absolute: url = request.path; break;
  }
  return start_server_request(std::move(session), std::move(request), std::move(url), std::move(handler));
}

Plan start_server_request(Session session, ServerRequest request, std::string url, ReplyHandler handler) {
  return matrix_server_request(
      std::move(session), Attempt{.request = std::move(request), .url = std::move(url), .handler = std::move(handler)});
}

std::optional<Duration> reply_retry_after(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  const nlohmann::json* wait = nullptr;
  if (const auto member = body.find("retry_after_ms"); member != body.end()) {
    wait = &*member;
  } else if (const auto error = body.find("error"); error != body.end() && error->is_object()) {
    if (const auto inner = error->find("retry_after_ms"); inner != error->end()) wait = &*inner;
  }
  // Unlike throttled, a missing or boolean wait gives none here, so no wait is attached.
  if (wait == nullptr || !wait->is_number()) return std::nullopt;
  const double millis = wait->get<double>();
  if (!std::isfinite(millis) || millis <= 0) return std::nullopt;
  return duration_of_seconds(millis / 1000);
}

Error rate_limited_error(ServerSession& session, Error error) {
  if (!session.retry_after) return error;
  // The wait is taken out of the session, so it is attached to one error only.
  const Duration wait = *std::exchange(session.retry_after, std::nullopt);
  return converted_for_wait(std::move(error), wait);
}

std::string transaction_id(const ServerSession& session) {
  // A URL-token session uses its UUID text. Otherwise the id is the prefix plus the counter; for
  // example prefix "ab-" with counter 3 gives "ab-3".
  if (session.transaction_text) return *session.transaction_text;
  return session.transaction_prefix + std::to_string(session.transaction_counter);
}

void advance_transaction(ServerSession& session) {
  const std::optional<std::string>& password = session.config->password;
  // The token counts as the URL's when it equals the password. With no token at all, only a config
  // without a password counts that way.
  const bool url_token = session.access_token ? session.access_token == password : !password.has_value();
  if (url_token) {
    // A URL-token session draws a new UUID and stores nothing.
    if (session.transaction_text) session.transaction_text = session.env->random_uuid();
    return;
  }
  // Otherwise a set transaction text is left unchanged and the counter is not advanced.
  if (session.transaction_text) return;
  ++session.transaction_counter;
  // The counter is stored so that a later run with the same stored token continues it, since
  // load_session reads it back only alongside a token.
  session.store->set("transaction_id", session.transaction_counter, session_lifetime);
}

void warn_server(std::string text) { warn_and_record(log_target, std::move(text)); }

}  // namespace corvanta::matrix
