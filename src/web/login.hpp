// Logging in and out of the web UI. GET /login shows the login page (or sends a browser that
// has access on to the overview); POST /login takes the admin token, or a login code that
// `serve --open` handed to the browser, creates a session and sets its cookie; POST /logout ends
// the sessions of the cookies it carries. Wrong tokens and codes count against the peer's
// guessing limit.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/fault.hpp"
#include "server/tokens.hpp"
#include "state/state_store.hpp"
#include "sys/random.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

struct ServerContext;
class GuessLimit;

// The whole login page as HTML for these tokens (where the admin token lives), whether the last
// try was wrong, and the request's base path; or the text of why it did not render.
using LoginPageRenderer =
    std::function<std::expected<std::string, std::string>(const Tokens& tokens, bool wrong, std::string_view base)>;

// The bare login page of the web layer: the form with its hint, input, wrong-token line and button,
// without the pages' layout.
std::expected<std::string, std::string> bare_login_page(const Tokens& tokens, bool wrong, std::string_view base);

struct LoginSetup {
  std::shared_ptr<ServerContext> server;
  std::shared_ptr<GuessLimit> guesses;
  const sys::RandomSource* random = &sys::system_random();
  LoginPageRenderer login_page = bare_login_page;
};

// GET /login: the page (200) without access or with the metrics token (which opens no page),
// else 303 to the overview with an empty fragment.
Handler login_page_handler(LoginSetup setup);

// POST /login with the form field "token", trimmed: 303 to the overview with the session cookie
// ("__Host-quarrytide" with "; Secure" when the first "x-forwarded-proto" is "https"), 401 with
// the page and its wrong-token line, 429 while guesses are held back (the admin token is not
// compared then; a login code still logs in), or 500 (`NoSession`, `SessionNotKept`) without a
// cookie.
Handler login_post(LoginSetup setup);

// POST /logout: removes the session of each session cookie it carries (a store error is ignored)
// and expires those cookies; 204 with "hx-redirect" to the login page.
Handler logout_post(LoginSetup setup);

// The blocking step of a login: unless `admin_token` says the token matched already, takes
// `token` as a login code (its login page goes with it); then makes the session secret and stores the session (expiring 365 days
// after the store's clock now) with the admin token's digest. The secret, or nothing for a wrong
// token or code; no random bytes: `NoSession`; the store fails: `SessionNotKept`.
[[nodiscard]] std::expected<std::optional<std::string>, Fault> login_post_task(
    const std::optional<StateStore>& store, bool admin_token, std::string_view token, std::string_view token_digest,
    const sys::RandomSource& random);

}  // namespace quarrytide
