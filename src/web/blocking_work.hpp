// A web request's blocking work (evaluations, state reads), handed to the server's blocking pool
// off the runtime's one thread. The work runs with the request's catalog language as its thread's
// language; its continuation comes back to the runtime's thread, bound to that language again.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace quarrytide {

class BlockingPool;
class MessageBundle;

class BlockingWork {
 public:
  // Continuations are posted to `runtime`; both must outlive this.
  BlockingWork(boost::asio::io_context& runtime, BlockingPool& pool) : runtime_(runtime), pool_(pool) {}

  // Runs `work` on a pool thread under `language` (none: the process's), then `then` on the
  // runtime's thread with the text of an exception that `work` let out, or empty. When the pool
  // stops before `work` starts, `then` still runs, with the text of a cancelled task.
  void run(std::shared_ptr<const MessageBundle> language, std::function<void()> work,
           std::function<void(std::string failure)> then);

  // Runs `work` on a pool thread with nothing after it; dropped unstarted when the pool stops.
  // `work` lets out no exception.
  void post(std::function<void()> work);

 private:
  boost::asio::io_context& runtime_;
  BlockingPool& pool_;
};

}  // namespace quarrytide
