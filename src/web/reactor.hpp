// The runtime's reactor as handlers and streamed bodies see it: a watch on a descriptor that
// calls back on the runtime's thread once the descriptor is readable (a pipe, a pidfd), so that
// nothing blocks the runtime's one thread while it waits.
#pragma once

#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace quarrytide {

// A watch on one descriptor that stays the caller's. Dropping the watch cancels what is armed;
// the descriptor must stay open while the watch lives.
class ReadableWatch {
 public:
  virtual ~ReadableWatch() = default;
  // Calls `ready` once, on the runtime's thread, when the descriptor is readable (or in error);
  // nothing when armed already.
  virtual void arm(std::function<void()> ready) = 0;
};

class Reactor {
 public:
  // `runtime` must outlive this and every watch it makes.
  explicit Reactor(boost::asio::io_context& runtime) : runtime_(runtime) {}

  [[nodiscard]] std::unique_ptr<ReadableWatch> watch_readable(int fd);

 private:
  boost::asio::io_context& runtime_;
};

}  // namespace quarrytide
