#include "web/serve_web.hpp"

#include "server/server_context.hpp"
#include "web/router.hpp"
#include "web/status.hpp"

namespace quarrytide {

std::shared_ptr<const Router> build_router(std::shared_ptr<ServerContext> server) {
  return make_router({{RouteKind::Status, "GET", status_handler(std::move(server))}});
}

void serve_web(boost::asio::io_context& io, sys::UniqueFd listener, std::shared_ptr<ServerContext> server,
               std::function<void()> on_end, WebLimits limits) {
  auto watch = std::make_shared<Subscription>();
  auto control = spawn_web_server_task(io, std::move(listener), build_router(server), limits,
                                       [watch, on_end = std::move(on_end)] {
                                         watch->reset();
                                         if (on_end) on_end();
                                       });
  *watch = server->shutdown.on_set([control] { control.shutdown(); });
}

}  // namespace quarrytide
