/*
 * Serves the login form, checks a login post and ends sessions. login_post decides the admin-token
 * match on the request thread, then runs login_post_task on the blocking pool through
 * continue_after_blocking. The outcome is shared through a shared_ptr slot, which the continuation
 * reads to answer with a cookie, the form again, or an error. Guess counts are updated only in
 * that continuation. logout_post builds its answer with expired cookies first, then removes the
 * stored sessions through continue_after_blocking before sending it.
 */
#include "web/login.hpp"

#include <chrono>

#include "base/hex.hpp"
#include "base/utf8_text.hpp"
#include "base/html_escape.hpp"
#include "base/i18n.hpp"
#include "server/route.hpp"
#include "server/server_context.hpp"
#include "state/logins.hpp"
#include "server/login_link.hpp"
#include "sys/platform.hpp"
#include "web/access.hpp"
#include "web/form_body.hpp"
#include "web/guess_limit.hpp"
#include "web/handlers.hpp"
#include "web/web_error.hpp"

namespace quarrytide {

namespace {

// The name is read once per process on first use; an unavailable name becomes empty, and
// bare_login_page then shows a label instead.
const std::string& computer_name() {
  static const std::string name = sys::platform().computer_name().value_or(std::string());
  return name;
}

WebResponse login_page_response(const LoginSetup& setup, bool wrong, std::string_view base, unsigned status) {
  WebResponse response;
  response.status = status;
  response.headers.set("content-type", "text/html; charset=utf-8");
  auto page = setup.login_page(setup.server->tokens, wrong, base);
  // A renderer that fails still gives an HTML answer with the requested status: its error text,
  // escaped, inside a paragraph.
  response.body = page ? std::move(*page) : "<p>" + html_escaped(page.error()) + "</p>";
  return response;
}

std::string overview_location(std::string_view base) {
  return std::string(base) + page_link_path(Route{.kind = RouteKind::Collections});
}

}  // namespace

std::expected<std::string, std::string> bare_login_page(const Tokens& tokens, bool wrong, std::string_view base) {
  // A machine without a known name shows the this-computer label in the hint instead.
  const std::string host = computer_name().empty() ? message_text("label-this-computer") : computer_name();
  // The hint names the token file when the tokens record one, and otherwise the
  // QUARRYTIDE_ADMIN_TOKEN key.
  const std::string hint =
      tokens.admin_token_file
          ? message_text_with_args("hint-token-in", {{"file", tokens.admin_token_file->string()}, {"host", host}})
          : message_text_with_args("hint-token-set", {{"key", "QUARRYTIDE_ADMIN_TOKEN"}, {"host", host}});
  const std::string log_in = message_text("button-log-in");
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
  // Every inserted text, including the form action built from the base path, is HTML-escaped
  // before it is appended.
  append_html_escaped(page, log_in);
  page += " | Quarrytide</title></head><body>\n<form method=\"post\" action=\"";
  append_html_escaped(page, std::string(base) + page_link_path(Route{.kind = RouteKind::Login}));
  page += "\">\n<h1>";
  append_html_escaped(page, log_in);
  page += "</h1>\n<p class=\"muted\">";
  append_html_escaped(page, hint);
  page += "</p>\n<input type=\"password\" name=\"token\" autocomplete=\"current-password\" autofocus required>\n";
  if (wrong) {
    page += "<p class=\"error\">";
    append_html_escaped(page, message_text("hint-wrong-token"));
    page += "</p>\n";
  }
  page += "<button type=\"submit\">";
  append_html_escaped(page, log_in);
  page += "</button>\n</form>\n</body></html>\n";
  return page;
}

Handler login_page_handler(LoginSetup setup) {
  return [setup = std::move(setup)](WebRequest& request, Respond respond) {
    check_session(request, *setup.server, [setup, respond = std::move(respond)](WebRequest& request, Access access) {
      const auto base = request_base_path(request);
      // The metrics token opens no page: its holder gets the form, where the admin logs in.
      if (access == Access::Anonymous || access == Access::MetricsToken) {
        respond(login_page_response(setup, false, base, 200));
        return;
      }
      WebResponse response;
      response.status = 303;
      response.headers.set("location", overview_location(base) + "#");
      respond(std::move(response));
    });
  };
}

std::expected<std::optional<std::string>, Fault> login_post_task(const std::optional<StateStore>& store,
                                                                 bool admin_token, std::string_view token,
                                                                 std::string_view token_digest,
                                                                 const sys::RandomSource& random) {
  // Without a store no session can be kept, so this fails before any code is taken or any secret
  // is made.
  if (!store) return std::unexpected(Fault{Fault::SessionNotKept{StateError{StateError::NoHomeFolder{}}}});
  // A login code is consumed only when the admin token did not match; its digest is computed first
  // so that the code's login pages can be removed by it afterwards.
  if (!admin_token) {
    const std::string code_digest = sha256_hex(token);
    auto taken = take_login_link_code(*store, token);
    if (!taken) return std::unexpected(Fault{Fault::SessionNotKept{std::move(taken.error())}});
    // A code that was not found gives an empty optional, which means a wrong try rather than a
    // fault.
    if (!*taken) return std::optional<std::string>();
    remove_login_pages(store->folder, code_digest);
  }
  auto secret = random_hex(random, 32);
  // A failed secret becomes NoSession, carrying the error code when the fault is NoToken and an
  // empty one otherwise.
  if (!secret) {
    const auto* no_token = secret.error().as<Fault::NoToken>();
    return std::unexpected(Fault{Fault::NoSession{no_token ? no_token->source : std::error_code()}});
  }
  // Expiry is the store clock's now plus session_lifetime_seconds; the store keeps session_key of
  // the secret, and the secret itself is returned for the cookie.
  const Timestamp expiry = store->clock->clock_now() + std::chrono::seconds(session_lifetime_seconds);
  if (auto kept = record_login_session(*store, session_key(*secret), expiry, token_digest); !kept) {
    return std::unexpected(Fault{Fault::SessionNotKept{std::move(kept.error())}});
  }
  return std::optional<std::string>(std::move(*secret));
}

Handler login_post(LoginSetup setup) {
  return [setup = std::move(setup)](WebRequest& request, Respond respond) {
    auto pairs = read_form_body(request);
    // A form read error, or a token field that single_form_field rejects, is answered with that
    // error as given.
    if (!pairs) return respond(std::move(pairs.error()));
    auto field = single_form_field(*pairs, "token");
    if (!field) return respond(std::move(field.error()));

    std::string token(trim_white_space(*field));
    // While guesses are held back the admin token is not compared: only a login code, which
    // nobody guesses, still logs in, and every other try is refused alike.
    const auto held_back = setup.guesses->wait_for(request.client.ip);
    // The match is decided here, before the blocking step, and is false whenever a wait is held,
    // even for the right token.
    const bool admin_token = !held_back && tokens_match(setup.server->tokens.admin_token, token);
    const auto forwarded = request.headers.get("x-forwarded-proto");
    // An x-forwarded-proto of exactly "https" picks the secure cookie name; any other value or
    // none picks the plain one.
    const std::string_view name = forwarded == "https" ? secure_session_cookie : session_cookie;
    // The blocking step writes this slot and the continuation reads it, but only when failure is
    // empty.
    auto outcome = std::make_shared<std::expected<std::optional<std::string>, Fault>>();
    continue_after_blocking(
        request,
        [outcome, admin_token, token = std::move(token), store = state_store_of(*setup.server),
         digest = session_binding(setup.server->tokens.admin_token, request.client), random = setup.random] {
          *outcome = login_post_task(store, admin_token, token, digest, *random);
        },
        [setup, outcome, name, held_back, respond = std::move(respond)](WebRequest& request, std::string failure) {
          const auto base = request_base_path(request);
          // An exception from the blocking step gives a 500 with the session-not-kept text
          // followed by the exception's text.
          if (!failure.empty()) {
            return respond(
                web_error_response(web_error::Internal{message_text("fault-session-not-kept") + ": " + failure}));
          }
          if (!*outcome) return respond(web_error_response(web_error::Internal{fault_chain_text(outcome->error())}));
          // For a wrong token or code while held back, the answer is 429 without counting;
          // otherwise a failure is recorded and the form comes back with its wrong-token line and
          // 401.
          if (!**outcome) {
            if (held_back) return respond(too_many_tries_response(*held_back));
            setup.guesses->record_failure(request.client.ip);
            return respond(login_page_response(setup, true, base, 401));
          }
          // A success, including a login code accepted while held back, records success for the IP
          // and redirects to the overview with the new cookie.
          setup.guesses->record_success(request.client.ip);
          WebResponse response;
          response.status = 303;
          response.headers.set("location", overview_location(base));
          response.headers.set("set-cookie", session_set_cookie(name, ***outcome));
          respond(std::move(response));
        });
  };
}

Handler logout_post(LoginSetup setup) {
  return [setup = std::move(setup)](WebRequest& request, Respond respond) {
    std::vector<std::string> keys;
    WebResponse response;
    response.status = 204;
    // Both cookie names are checked, so a request carrying both ends both sessions and expires
    // both cookies.
    for (const auto name : {secure_session_cookie, session_cookie}) {
      const auto secret = session_cookie_value(request.headers, name);
      if (!secret) continue;
      keys.push_back(session_key(*secret));
      response.headers.append("set-cookie", session_expired_cookie(name));
    }
    response.headers.set("hx-redirect", request_base_path(request) + page_link_path(Route{.kind = RouteKind::Login}));
    // Without session cookies or without a state store, the 204 is sent at once and nothing is
    // removed.
    auto store = keys.empty() ? std::nullopt : state_store_of(*setup.server);
    if (!store) return respond(std::move(response));
    // The answer waits for the removals but ignores their failure text, so a failed removal still
    // gets the 204.
    continue_after_blocking(
        request,
        [store = std::move(*store), keys = std::move(keys)] {
          // A record that stays is pruned once it expires; the browser drops its cookie anyway.
          for (const auto& key : keys) (void)remove_login_session(store, key);
        },
        [response = std::move(response), respond = std::move(respond)](WebRequest&, const std::string&) mutable {
          respond(std::move(response));
        });
  };
}

}  // namespace quarrytide
