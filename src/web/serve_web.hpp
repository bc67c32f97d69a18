// The web UI's server task as the resident server starts it: the router bound to the server's
// context, served on the listener until the server's shutdown flag is set.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "base/clock.hpp"
#include "server/web_task.hpp"
#include "sys/random.hpp"
#include "web/access.hpp"
#include "web/layers.hpp"
#include "web/login.hpp"
#include "web/web_server.hpp"

namespace quarrytide {

class Router;
struct RouteBinding;
struct RouteBindingFault;

// The bindings of the page routes, made by the pages' module above this one.
using PageRoutes = std::function<std::vector<RouteBinding>(std::shared_ptr<ServerContext> server)>;

// What the pages above the web layer give it (the command line hands them in), and the sources
// tests replace.
struct WebHooks {
  PageRoutes pages;
  LoginPageRenderer login_page = bare_login_page;
  // None: a 404 stays plain text for browsers too.
  NotFoundPage not_found_page;
  const sys::RandomSource* random = &sys::system_random();
  // The clock of the guessing limit.
  std::shared_ptr<const Clock> clock = system_clock();
  // The names the server answers to; `serve_web` sets those of its listener.
  ServerNames names;
};

// The thirty-one routes with the web layer's handlers and the pages', every handler and layer
// holding its own reference to `server`; the fault when the pages leave a route unbound or bind
// one the web layer binds.
[[nodiscard]] std::expected<std::shared_ptr<const Router>, RouteBindingFault> build_router(
    std::shared_ptr<ServerContext> server, WebHooks hooks = {});

// The web task (a `WebTaskStarter`): serves `build_router(start.server, hooks)` on `start.listener`
// from the runtime, its blocking work on `start.pool`; the graceful shutdown begins when
// `start.server->shutdown` is set and its drain is cut after `limits.drain_time`; `start.on_end`
// runs on the runtime's thread once the task has ended. Run by a plain user without
// `QUARRYTIDE_PUBLIC_HOST`, it serves that user's account alone (`WebLimits::served_account`).
// Called on the runtime's thread.
void serve_web(WebTaskStart start, WebLimits limits = {}, WebHooks hooks = {});

}  // namespace quarrytide
