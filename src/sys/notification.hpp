// A notification with one stored permit, over an eventfd: `notify` stores the permit (several
// notifications before a wait store one), a wait consumes it. A wait that gives up consumes
// nothing. The descriptor lets an event loop wait for it with its other sources. Safe from any
// thread, and `notify` is safe inside a signal handler.
#pragma once

#include <chrono>
#include <expected>
#include <system_error>

#include "sys/unique_fd.hpp"

namespace quarrytide::sys {

class Notification {
 public:
  [[nodiscard]] static std::expected<Notification, std::error_code> create();

  void notify() const;
  // Consumes the permit when it is there; never blocks.
  bool try_take() const;
  // Waits at most `timeout` for the permit and consumes it; false when none came.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Readable while the permit is stored.
  int fd() const { return fd_.get(); }
  // A new descriptor of the same notification, for a watch that closes its own; -1 when none
  // could be made.
  [[nodiscard]] int duplicate_fd() const;

 private:
  explicit Notification(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace quarrytide::sys
