#include "web/serve_web.hpp"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "base/settings.hpp"
#include "base/utf8_text.hpp"
#include "server/server_context.hpp"
#include "sys/listener.hpp"
#include "web/guess_limit.hpp"
#include "web/layers.hpp"
#include "web/metrics.hpp"
#include "web/router.hpp"
#include "web/status.hpp"

namespace quarrytide {

std::expected<std::shared_ptr<const Router>, RouteBindingFault> build_router(std::shared_ptr<ServerContext> server,
                                                                             WebHooks hooks) {
  auto guesses = std::make_shared<GuessLimit>(std::move(hooks.clock));
  const LoginSetup login{
      .server = server, .guesses = guesses, .random = hooks.random, .login_page = std::move(hooks.login_page)};
  std::vector<RouteBinding> bindings = hooks.pages ? hooks.pages(server) : std::vector<RouteBinding>{};
  bindings.push_back({RouteKind::Status, "GET", status_handler(server)});
  bindings.push_back({RouteKind::Metrics, "GET", metrics_handler(server)});
  bindings.push_back({RouteKind::Login, "GET", login_page_handler(login)});
  bindings.push_back({RouteKind::Login, "POST", login_post(login)});
  bindings.push_back({RouteKind::Logout, "POST", logout_post(login)});
  return make_router(std::move(bindings),
                     RouterLayers{.host = host_guard(hooks.names),
                                  .page = page_middleware(server, guesses, std::move(hooks.not_found_page), hooks.names),
                                  .metrics_guard = require_login(server, true),
                                  .admin_guard = require_login(server, false),
                                  .body_access = body_access(server, guesses)});
}

void serve_web(WebTaskStart start, WebLimits limits, WebHooks hooks) {
  if (auto bound = sys::bound_address(start.listener.get())) {
    const std::string listen = read_setting(setting::LISTEN).value_or(std::string(*setting::LISTEN.default_value));
    hooks.names = ServerNames::of_listener(listen, bound->address, bound->port);
  }
  // Run by a plain user, the server serves that account alone: a browser of another account of
  // this computer would otherwise get the owner's session cookie sent to its own loopback port
  // and use it. A reverse proxy on this computer runs as an account of its own: with the public
  // name set, every account is served, and each session still only for its own account.
  const auto public_host = read_setting(setting::PUBLIC_HOST);
  if (::geteuid() != 0 && (!public_host || trim_white_space(*public_host).empty())) limits.served_account = ::geteuid();
  // A route without its handler is a fault of the program: the server does not start with it.
  auto router = build_router(start.server, std::move(hooks));
  if (!router) {
    std::fprintf(stderr, "%s\n", to_text(router.error()).c_str());
    std::abort();
  }
  auto watch = std::make_shared<Subscription>();
  auto control = spawn_web_server_task(start.io, start.pool, std::move(start.listener), std::move(*router), limits,
                                       [watch, on_end = std::move(start.on_end)] {
                                         watch->reset();
                                         if (on_end) on_end();
                                       });
  *watch = start.server->shutdown.on_set([control] { control.shutdown(); });
}

}  // namespace quarrytide
