/*
 * Builds the middleware layers and access guards that wrap the router's handlers. Each layer
 * receives the request, the next handler and a respond callback, and most change the answer by
 * wrapping respond in a lambda that edits the response on its way out, so their edits apply
 * innermost first. The page layer and the guards resolve access through check_session with a
 * callback, capturing next and their own state by pointer, so those must still exist when the
 * callback runs. A shared GuessLimit counts bearer-token guesses per client IP.
 */
#include "web/layers.hpp"

#include "base/i18n.hpp"
#include "base/utf8_text.hpp"
#include "server/route.hpp"
#include "server/server_context.hpp"
#include "web/access.hpp"
#include "web/guess_limit.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

// The chosen bundle is stored on the request for blocking work and bound to this task for the
// inner handlers; the content-language text travels in the respond wrapper.
void language_middleware(WebRequest& request, const Handler& next, Respond respond) {
  auto language = request_language(request.headers.get("accept-language"));
  request.language = language.bundle;
  TaskLanguageBinding bound(language.bundle);
  next(request, [respond = std::move(respond),
                 content_language = std::move(language.content_language)](WebResponse response) {
    // A content-language value that is empty or contains bytes outside visible header text is left
    // off rather than sent.
    if (!content_language.empty() && is_visible_header_value(content_language)) {
      response.headers.set("content-language", content_language);
    }
    // Uses append rather than set, so a vary value that an inner layer set is kept.
    response.headers.append("vary", "accept-language");
    respond(std::move(response));
  });
}

// Each header uses set, so it replaces any value an inner layer or handler gave.
void apply_security_headers(WebResponse& response) {
  response.headers.set("content-security-policy",
                       "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
  response.headers.set("x-content-type-options", "nosniff");
  response.headers.set("referrer-policy", "same-origin");
  response.headers.set("cross-origin-opener-policy", "same-origin");
  response.headers.set("cross-origin-resource-policy", "same-origin");
}

void security_headers(WebRequest& request, const Handler& next, Respond respond) {
  next(request, [respond = std::move(respond)](WebResponse response) {
    apply_security_headers(response);
    respond(std::move(response));
  });
}

void pass_through(WebRequest& request, const Handler& next, Respond respond) { next(request, std::move(respond)); }

void closed_guard(WebRequest&, const Handler&, Respond respond) {
  respond(plain_text_response(401, message_text("hint-log-in-first")));
}

Layer host_guard(ServerNames names) {
  return [names = std::move(names)](WebRequest& request, const Handler& next, Respond respond) {
    const auto host = request.headers.get("host");
    // A missing Host passes; a present one must be visible text and also a name that ServerNames
    // allows.
    if (host && (!is_visible_header_value(*host) || !names.allows(*host))) {
      // Refused before the other layers, so it takes the security headers here.
      WebResponse refused = misdirected_response();
      apply_security_headers(refused);
      respond(std::move(refused));
      return;
    }
    next(request, std::move(respond));
  };
}

// Returns true when the request must be refused.
bool check_same_origin(const HeaderList& headers, const ServerNames& names) {
  const auto visible = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto value = headers.get(name);
    if (!value || !is_visible_header_value(*value)) return std::nullopt;
    return value;
  };
  // When sec-fetch-site is present and visible, it decides alone: "same-origin" and "none" pass,
  // any other value refuses, and Host and Origin are not consulted.
  if (const auto site = visible("sec-fetch-site")) return *site != "same-origin" && *site != "none";
  const auto host = visible("host");
  // Without a visible Host or Origin the request is not refused.
  if (!host) return false;
  const auto origin = visible("origin");
  if (!origin) return false;
  const auto forwarded = visible("x-forwarded-proto");
  // The scheme is "https" only when x-forwarded-proto is exactly "https"; any other value, or
  // none, is checked as "http".
  return !names.same_origin(*origin, *host, forwarded == "https" ? "https" : "http");
}

namespace {

// What the page layer does to every answer on its way out.
void finish_page_answer(bool htmx, WebResponse& response) {
  // The access guard's refusals (403) stay as it gives them.
  if (htmx && response.status != 403) flash_plain_error_for_htmx(response);
  // An answer that sets its own cache-control keeps it; every other answer gets no-store.
  if (!response.headers.get("cache-control")) response.headers.set("cache-control", "no-store");
}

bool is_page_navigation(const WebRequest& request) {
  // Only a non-htmx GET whose Accept mentions text/html counts, so
  // "text/html,application/xhtml+xml" qualifies and "application/json" does not.
  if (request.method != "GET" || request.headers.get("hx-request")) return false;
  const auto accept = request.headers.get("accept");
  return accept && is_visible_header_value(*accept) && accept->find("text/html") != std::string_view::npos;
}

// The not-found page for a 404 answer's text: at most 4096 bytes, else none; ill-formed UTF-8
// replaced, white space trimmed.
WebResponse not_found_page_for(const NotFoundPage& not_found, const WebResponse& answer, std::string_view base,
                               bool logged_in) {
  constexpr std::size_t longest = 4096;
  // A body over 4096 bytes becomes an empty message rather than being cut short, so the page shows
  // none of it.
  const std::string message = answer.body.size() > longest ? std::string() : valid_utf8(answer.body);
  auto page = not_found(trim_white_space(message), base, logged_in);
  // The status is forced to 404, whatever the renderer set.
  page.status = 404;
  return page;
}

std::string login_location(const WebRequest& request) {
  return request_base_path(request) + page_link_path(Route{.kind = RouteKind::Login});
}

}  // namespace

Layer page_middleware(std::shared_ptr<const ServerContext> server, std::shared_ptr<GuessLimit> guesses,
                      NotFoundPage not_found, ServerNames names) {
  return [server = std::move(server), guesses = std::move(guesses), not_found = std::move(not_found),
          names = std::move(names)](
             WebRequest& request, const Handler& next, Respond respond) {
    const bool htmx = request.headers.get("hx-request").has_value();
    const bool bearer = bearer_token(request).has_value();
    // While guesses are held back, a bearer token is not compared at all: a refusal of the right
    // one would read as a refusal of a wrong one, and every guess would still be tested.
    if (bearer && request.access != Access::AdminToken && request.access != Access::MetricsToken) {
      // A request whose access is already a token is not held back; otherwise, while this IP
      // waits, the token is not checked and the refusal counts as neither a success nor a failure.
      if (const auto wait = guesses->wait_for(request.client.ip)) {
        auto refusal = too_many_tries_response(*wait);
        finish_page_answer(htmx, refusal);
        respond(std::move(refusal));
        return;
      }
    }
    // next, not_found and names are captured by pointer into this layer's state, while guesses is
    // shared; the callback must run while the layer and the next handler still exist.
    check_session(request, *server, [bearer, htmx, guesses, not_found = &not_found, names = &names, next = &next,
                                     respond = std::move(respond)](WebRequest& request, Access access) mutable {
      // Each bearer request is counted once: a token access calls record_success for the IP, and
      // any other access records a wrong guess.
      if (bearer) {
        if (access == Access::AdminToken || access == Access::MetricsToken) {
          guesses->record_success(request.client.ip);
        } else {
          guesses->record_failure(request.client.ip);
        }
      }
      // GET and HEAD are never checked for cross-site origin; this 403 is sent directly, so it
      // gets neither the htmx flash nor cache-control from finish_page_answer.
      if (request.method != "GET" && request.method != "HEAD" && check_same_origin(request.headers, *names)) {
        respond(plain_text_response(403, message_text("hint-cross-site")));
        return;
      }
      // An empty NotFoundPage function turns the replacement off for every request.
      const bool navigation = *not_found && is_page_navigation(request);
      (*next)(request, [htmx, navigation, not_found, base = request_base_path(request),
                        logged_in = access == Access::Session, respond = std::move(respond)](WebResponse response) {
        // For example, a browser GET for an unknown page with Accept text/html gets the full
        // not-found page, with the plain 404 text as its message.
        if (navigation && response.status == 404) response = not_found_page_for(*not_found, response, base, logged_in);
        finish_page_answer(htmx, response);
        respond(std::move(response));
      });
    });
  };
}

// A bearer request from a held-back IP is denied without a session check, and no guess is recorded
// here; otherwise only the admin token or a session grants the larger body, not the metrics token.
BodyAccess body_access(std::shared_ptr<const ServerContext> server, std::shared_ptr<GuessLimit> guesses) {
  return [server = std::move(server), guesses = std::move(guesses)](WebRequest& head,
                                                                      std::function<void(bool)> then) {
    if (bearer_token(head) && guesses->wait_for(head.client.ip)) {
      then(false);
      return;
    }
    check_session(head, *server, [then = std::move(then)](WebRequest&, Access access) {
      then(access == Access::AdminToken || access == Access::Session);
    });
  };
}

Layer require_login(std::shared_ptr<const ServerContext> server, bool accepts_metrics_token) {
  return [server = std::move(server), accepts_metrics_token](WebRequest& request, const Handler& next,
                                                             Respond respond) {
    check_session(request, *server, [accepts_metrics_token, next = &next, respond = std::move(respond)](
                                        WebRequest& request, Access access) mutable {
      // The metrics token passes only for a group built with accepts_metrics_token; next is called
      // through the pointer taken from this layer's argument.
      if (access == Access::AdminToken || access == Access::Session ||
          (access == Access::MetricsToken && accepts_metrics_token)) {
        (*next)(request, std::move(respond));
        return;
      }
      // A metrics token on a group that refuses it gets a 403 naming the metrics and status pages,
      // rather than a login prompt.
      if (access == Access::MetricsToken) {
        respond(plain_text_response(
            403, message_text_with_args("hint-metrics-only",
                                        {{"metrics", page_link_path(Route{.kind = RouteKind::Metrics})},
                                         {"status", page_link_path(Route{.kind = RouteKind::Status})}})));
        return;
      }
      WebResponse refusal;
      // An htmx request gets 401 with hx-redirect; a GET to a group that refuses the metrics token
      // gets a 303; everything else, including non-GET requests and GETs to the metrics group,
      // gets a plain 401.
      if (request.headers.get("hx-request")) {
        refusal.status = 401;
        refusal.headers.set("hx-redirect", login_location(request));
      } else if (!accepts_metrics_token && request.method == "GET") {
        refusal.status = 303;
        refusal.headers.set("location", login_location(request));
      } else {
        refusal = plain_text_response(401, message_text("hint-log-in-first"));
      }
      respond(std::move(refusal));
    });
  };
}

}  // namespace quarrytide
