// The server run: what `serve` does between its process shell and the server's main task. With
// automatic updates on it first updates the program and rustic, and after a replacement starts
// the new file instead of serving; otherwise it makes the runtime (an event loop on the calling
// thread and the blocking pool) and serves on it until the server stops.
#pragma once

#include <chrono>
#include <expected>
#include <functional>

#include "server/serve_error.hpp"
#include "server/update_before_serving.hpp"

namespace boost::asio {
class io_context;
}

namespace quarrytide {

class BlockingPool;

// The runtime the server's main task runs on: the event loop, run by the thread of `run_server`,
// and the pool for blocking work.
struct ServerRuntime {
  boost::asio::io_context& io;
  BlockingPool& pool;
};

// The main task: started on the runtime (its work posted to `io`); it calls `done` on the
// runtime's thread with its result once the server has stopped.
using ServeOnRuntime =
    std::function<void(const ServerRuntime& runtime, std::function<void(std::expected<void, ServeError>)> done)>;

// How long the work still running on the blocking pool may hold up the end of the process.
inline constexpr std::chrono::seconds blocking_pool_stop_limit{15};

struct ServerRunOptions {
  // The updates and the restart (`with_system_restart` for the real ones).
  UpdateBeforeServing update;
  ServeOnRuntime serve;
  std::size_t pool_threads = 4;
  // Called when blocking work still runs `blocking_pool_stop_limit` after the server stopped,
  // with the server's result: it must end the process, since that work cannot be waited for.
  std::function<void(const std::expected<void, ServeError>&)> end_process;
};

// Reads `QUARRYTIDE_AUTO_UPDATE` (an unreadable value fails `serve`), updates when it is on, and
// then serves. Success after a restart into the updated file: this process ends with status 0.
[[nodiscard]] std::expected<void, ServeError> run_server(const ServerRunOptions& options);

// The end of a process whose blocking work would not stop: the result is logged as the final
// error when it is one, the child processes still known are killed and the process ends at once
// with status 0 or 1.
void end_process_now(const std::expected<void, ServeError>& result);

}  // namespace quarrytide
