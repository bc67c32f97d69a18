/*
 * Counts the busy workers against the bound under one mutex and queues any body beyond it. A
 * worker loops, taking the oldest queued body after each one, and gives up its slot only when the
 * queue is empty.
 */
#include "server/run_workers.hpp"

#include <utility>

namespace quarrytide {

std::expected<bool, std::error_code> RunWorkers::run(std::function<void()> body, const std::function<void()>& waits,
                                                     const Start& start) {
  {
    std::lock_guard lock(mutex_);
    if (working_ >= bound_) {
      if (waits) waits();
      waiting_.push_back(std::move(body));
      return true;
    }
    ++working_;
  }
  // The slot is reserved under the lock but start is called outside it, and the slot is given back
  // if start fails.
  if (std::error_code error = start([this, body = std::move(body)]() mutable { work(std::move(body)); })) {
    std::lock_guard lock(mutex_);
    --working_;
    return std::unexpected(error);
  }
  return false;
}

void RunWorkers::work(std::function<void()> body) {
  for (;;) {
    body();
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --working_;
      return;
    }
    body = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

std::size_t RunWorkers::working() const {
  std::lock_guard lock(mutex_);
  return working_;
}

std::size_t RunWorkers::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace quarrytide
