/*
 * Runs a boost::asio thread_pool that has no threads of its own, on named std::threads that attach
 * to it. Each thread counts itself as ended under the mutex when attach returns, so stop_within
 * can wait with a limit before joining.
 */
#include "server/blocking_pool.hpp"

#include <boost/asio/thread_pool.hpp>

#include "sys/thread_name.hpp"

namespace quarrytide {

BlockingPool::BlockingPool(std::size_t threads) : pool_(std::make_unique<boost::asio::thread_pool>(0)) {
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back(&BlockingPool::work, this);
  } catch (...) {
    // Stops and waits for the threads already started, so their std::thread objects are
    // joinable-safe to destroy, then rethrows.
    stop_within(std::chrono::milliseconds::max());
    throw;
  }
}

BlockingPool::~BlockingPool() { stop_within(std::chrono::milliseconds::max()); }

void BlockingPool::work() {
  sys::name_this_thread(blocking_thread_name);
  pool_->attach();
  const std::lock_guard lock(mutex_);
  ++ended_;
  ended_changed_.notify_all();
}

bool BlockingPool::stop_within(std::chrono::milliseconds limit) {
  pool_->stop();
  {
    std::unique_lock lock(mutex_);
    const auto all_ended = [this] { return ended_ == threads_.size(); };
    if (limit == std::chrono::milliseconds::max()) {
      // Without a limit, waits until every thread has counted itself ended.
      ended_changed_.wait(lock, all_ended);
    } else if (!ended_changed_.wait_for(lock, limit, all_ended)) {
      return false;
    }
  }
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  return true;
}

}  // namespace quarrytide
