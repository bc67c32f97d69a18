// The layers that wrap every route and fallback of the router, outermost first: the host guard,
// the request's language, the security headers, the page layer; and the access guard of the two
// protected groups.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "web/web_message.hpp"

namespace quarrytide {

struct ServerContext;
struct ServerNames;
class GuessLimit;

// Answers 421 without a body to a request whose Host names another server (`ServerNames`), so
// that a page that reached this server under a name of its own reads nothing. A request without
// Host (no browser sends one) passes.
Layer host_guard(ServerNames names);

// Picks the request's catalog language from its accept-language header and runs the rest of the
// request bound to it (the request keeps it for its blocking work); the answer gets
// `content-language` and `vary: accept-language`.
void language_middleware(WebRequest& request, const Handler& next, Respond respond);

// Sets the five security headers on the answer of `next`, replacing what an inner layer set.
void security_headers(WebRequest& request, const Handler& next, Respond respond);

// The five security headers, in order.
void apply_security_headers(WebResponse& response);

// A layer that passes every request on unchanged.
void pass_through(WebRequest& request, const Handler& next, Respond respond);

// A guard that lets nothing through: every request is answered 401 "log in first".
void closed_guard(WebRequest& request, const Handler& next, Respond respond);

// Whether a state-changing request must be refused because another site sent it: a
// "sec-fetch-site" other than "same-origin" or "none"; without it, an "Origin" that is not a page
// of this server by `ServerNames::same_origin`, its scheme "https" when the first
// "x-forwarded-proto" says so. Without Host or Origin, the request passes. A
// header with a byte outside printable ASCII (tab allowed) counts as absent.
bool check_same_origin(const HeaderList& headers, const ServerNames& names);

// The full not-found page that replaces a 404 answer to a browser's page navigation: from the
// answer's text (trimmed), the request's base path and whether it is logged in with a session.
using NotFoundPage = std::function<WebResponse(std::string_view message, std::string_view base, bool logged_in)>;

// The page layer around every route and fallback: finds the request's access (a bearer token
// that matches nothing counts as a wrong guess of its peer; while the peer's guesses are held
// back, a bearer token is answered 429 without being compared, so that a refusal tells nothing
// about the token); refuses a cross-site request other than GET or HEAD
// with 403 `hint-cross-site`; gives a 404 to a page navigation (a GET without "hx-request" whose
// accept names "text/html") as the `not_found` page when there is one, its status kept; turns a
// plain-text error answer to an htmx request into a flash block; marks every answer that sets no
// cache rule of its own "cache-control: no-store".
Layer page_middleware(std::shared_ptr<const ServerContext> server, std::shared_ptr<GuessLimit> guesses,
                      NotFoundPage not_found, ServerNames names);

// Whether the request whose head this is may send a body larger than an anonymous one: it carries
// the admin token or a session (a bearer token held back by the guessing limit is not compared,
// and counts as none). The access found stays in the request. For the transport, before it reads
// the body.
using BodyAccess = std::function<void(WebRequest& head, std::function<void(bool granted)> then)>;
BodyAccess body_access(std::shared_ptr<const ServerContext> server, std::shared_ptr<GuessLimit> guesses);

// The access guard of a protected group: the admin token or a session passes, and the metrics
// token where `accepts_metrics_token` (else 403 `hint-metrics-only`). Without access: an htmx
// request gets 401 with "hx-redirect" to the login page, a GET of the admin group 303 to it,
// anything else 401 `hint-log-in-first`.
Layer require_login(std::shared_ptr<const ServerContext> server, bool accepts_metrics_token);

}  // namespace quarrytide
