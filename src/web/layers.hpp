// The layers that wrap every route and fallback of the router, outermost first: the request's
// language, the security headers, the page layer; and the access guard of the two protected
// groups.
#pragma once

#include "web/web_message.hpp"

namespace quarrytide {

// Picks the request's catalog language from its accept-language header and runs the rest of the
// request bound to it (the request keeps it for its blocking work); the answer gets
// `content-language` and `vary: accept-language`.
void language_middleware(WebRequest& request, const Handler& next, Respond respond);

// Sets the five security headers on the answer of `next`, replacing what an inner layer set.
void security_headers(WebRequest& request, const Handler& next, Respond respond);

// The five security headers, in order.
void apply_security_headers(WebResponse& response);

// A layer that passes every request on unchanged: the page layer's place until it is built.
void pass_through(WebRequest& request, const Handler& next, Respond respond);

// The access guard until logins exist: every request is answered 401 "log in first".
void closed_guard(WebRequest& request, const Handler& next, Respond respond);

}  // namespace quarrytide
