// `serve --open` while a server runs: the running server's UI opens in the browser, logged in
// through a fresh login code, and no second server starts.
#pragma once

#include <expected>
#include <string_view>

#include "server/login_link.hpp"
#include "server/serve_error.hpp"
#include "sys/tcp_exchange.hpp"

namespace quarrytide {

// True when a server answers the health probe at `listen` and its login link went to `opener`
// (whether the desktop could open it or not); false when none answers, so that the caller starts
// one. A listen text that cannot be resolved, the state store or a login code that cannot be made
// is the error.
[[nodiscard]] std::expected<bool, ServeError> open_web_ui(std::string_view listen, const DesktopOpener& opener,
                                                          const sys::TcpExchangeLimits& limits = {});

}  // namespace quarrytide
