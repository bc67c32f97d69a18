// The web UI's base URL and the login link that lets a browser on this computer in without the
// admin token: "<base>login#<code>", where the code is 32 random bytes in hexadecimal that the
// server takes once, within two minutes. Only the code's digest is stored, in the state store,
// so that the running server can take a code that another process (`serve --open`) minted. The
// admin token never appears in the link, which the desktop's opener receives in its arguments,
// readable by every user of the computer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "server/fault.hpp"
#include "server/tokens.hpp"
#include "state/state_store.hpp"
#include "sys/random.hpp"

namespace quarrytide {

inline constexpr std::chrono::minutes login_code_lifetime{2};

// "http://<address>:<port>/" for the address a listener is bound to, given in its canonical text
// form; an IPv6 address goes in brackets, and the unspecified address of either family is
// replaced by its loopback address (0.0.0.0 by 127.0.0.1, :: by ::1).
std::string ui_base_url(std::string_view address, std::uint16_t port);

// Mints a new login code for the browser: kept (as its digest) until the store's clock passes
// two minutes from now. No random bytes: `NoToken`; the store fails: `NoLoginCode`.
[[nodiscard]] std::expected<std::string, Fault> login_link(std::string_view base_url, const StateStore& store,
                                                           const sys::RandomSource& random = sys::system_random());

// Takes a code that a browser brought: true once for a code of `login_link` within its lifetime.
[[nodiscard]] std::expected<bool, StateError> take_login_link_code(const StateStore& store, std::string_view code);

// How a URL is opened on the desktop; true when it opened.
using DesktopOpener = std::function<bool(std::string_view)>;

// Announces the UI at start-up. With `open`, a fresh login link goes to `opener`; when it opens,
// `serving-opened` is logged. Otherwise, and when no link could be made or opened, the start line
// says how to log in (`serving_event`). A link that cannot be made is logged as `not-opened`.
void open_ui_logged_in(std::string_view base_url, const Tokens& tokens, bool open, const StateStore& store,
                       const DesktopOpener& opener, const sys::RandomSource& random = sys::system_random());

}  // namespace quarrytide
