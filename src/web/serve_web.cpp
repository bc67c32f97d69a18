#include "web/serve_web.hpp"

#include "server/server_context.hpp"
#include "web/router.hpp"
#include "web/status.hpp"

namespace quarrytide {

std::shared_ptr<const Router> build_router(std::shared_ptr<ServerContext> server, const PageRoutes& pages) {
  std::vector<RouteBinding> bindings = pages ? pages(server) : std::vector<RouteBinding>{};
  bindings.push_back({RouteKind::Status, "GET", status_handler(std::move(server))});
  return make_router(std::move(bindings));
}

void serve_web(WebTaskStart start, const PageRoutes& pages, WebLimits limits) {
  auto watch = std::make_shared<Subscription>();
  auto control = spawn_web_server_task(start.io, start.pool, std::move(start.listener), build_router(start.server, pages),
                                       limits, [watch, on_end = std::move(start.on_end)] {
                                         watch->reset();
                                         if (on_end) on_end();
                                       });
  *watch = start.server->shutdown.on_set([control] { control.shutdown(); });
}

}  // namespace quarrytide
