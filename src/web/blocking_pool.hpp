// The pool of threads that runs a web request's blocking work (evaluations, state reads) off the
// runtime's one thread. The work runs with the request's catalog language as its thread's
// language; its continuation comes back to the runtime's thread, bound to that language again.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace quarrytide {

class MessageBundle;

class BlockingPool {
 public:
  // `threads` threads named "quarrytide"; `then` continuations are posted to `runtime`.
  BlockingPool(boost::asio::io_context& runtime, std::size_t threads);
  // Waits for the work already handed over.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `work` on a pool thread under `language` (none: the process's), then `then` on the
  // runtime's thread with the text of an exception that `work` let out, or empty.
  void run(std::shared_ptr<const MessageBundle> language, std::function<void()> work,
           std::function<void(std::string failure)> then);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarrytide
