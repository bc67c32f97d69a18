// The web task: the HTTP server of the web UI, started by the server's main task on its runtime
// over the listener it bound. The main task takes a starter from the command line, so that the
// server never includes the web layer. The task begins its graceful end when `server->shutdown`
// is set (cutting its own drain after 15 seconds) and then calls `on_end`. Its blocking work runs
// on the runtime's pool, which the server run stops and joins after the task.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "sys/unique_fd.hpp"

namespace boost::asio {
class io_context;
}

namespace quarrytide {

class BlockingPool;
struct ServerContext;

struct WebTaskStart {
  boost::asio::io_context& io;            // the runtime; the task runs on its one thread
  BlockingPool& pool;                     // the runtime's pool for blocking work
  sys::UniqueFd listener;                 // bound, listening, non-blocking
  std::shared_ptr<ServerContext> server;  // shutdown: server->shutdown
  std::function<void()> on_end;           // called on the runtime's thread once the task has ended
};

using WebTaskStarter = std::function<void(WebTaskStart)>;

// How long the main task waits for `on_end` after setting the shutdown.
inline constexpr std::chrono::seconds web_task_stop_limit{15};

}  // namespace quarrytide
