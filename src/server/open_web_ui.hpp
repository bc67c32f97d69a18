// `serve --open` while a server runs: the running server's UI opens in the browser, logged in
// through a fresh login code, and no second server starts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "server/login_link.hpp"
#include "server/serve_error.hpp"
#include "sys/tcp_exchange.hpp"

namespace quarrytide {

struct OpenedUi {
  enum class State {
    NoServer,   // none answers: the caller starts one
    Opened,     // the running server's login page went to the opener
    NotOpened,  // a server runs, but the opener failed (it logged why)
  } state = State::NoServer;
  std::string base_url;  // the running server's UI
};

// Whether a server answers the health probe at `listen` and, when one does, whether its login
// page could be opened. A listen text that cannot be resolved, the state store or a login code or
// page that cannot be made is the error.
[[nodiscard]] std::expected<OpenedUi, ServeError> open_web_ui(std::string_view listen, const DesktopOpener& opener,
                                                          const sys::TcpExchangeLimits& limits = {});

}  // namespace quarrytide
