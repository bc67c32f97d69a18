// The web UI's server task as the resident server starts it: the router bound to the server's
// context, served on the listener until the server's shutdown flag is set.
#pragma once

#include <functional>
#include <memory>

#include "sys/unique_fd.hpp"
#include "web/web_server.hpp"

namespace boost::asio {
class io_context;
}

namespace quarrytide {

struct ServerContext;
class Router;

// The thirty-one routes with the handlers built so far, every handler and layer holding its own
// reference to `server`.
std::shared_ptr<const Router> build_router(std::shared_ptr<ServerContext> server);

// Serves `build_router(server)` on `listener` from the runtime `io`; the graceful shutdown begins
// when `server->shutdown` is set, and its drain is cut after `limits.drain_time`. `on_end` runs on
// the runtime's thread once the task has ended.
void serve_web(boost::asio::io_context& io, sys::UniqueFd listener, std::shared_ptr<ServerContext> server,
               std::function<void()> on_end, WebLimits limits = {});

}  // namespace quarrytide
