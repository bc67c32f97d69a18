// The server's pool for blocking work (preparing the engine, scheduler passes, reloads): a few
// threads named "quarrytide" that run what is posted to them. Its end is bounded: `stop_within`
// abandons what has not started and waits a limited time for what runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace boost::asio {
class thread_pool;
}

namespace quarrytide {

// The name every thread of the pool carries.
inline constexpr const char* blocking_thread_name = "quarrytide";

class BlockingPool {
 public:
  // Starts `threads` threads; throws `std::system_error` when one cannot start (those started
  // are stopped and joined first).
  explicit BlockingPool(std::size_t threads = 4);
  // Stops and joins, waiting for the work that runs without a limit.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  boost::asio::thread_pool& pool() { return *pool_; }

  // Abandons the work not yet started and waits at most `limit` for the work that runs. True
  // when every thread ended (and was joined); false when work still runs after the limit: the
  // threads then cannot be joined, and the process must end without this object's destructor.
  bool stop_within(std::chrono::milliseconds limit);

 private:
  void work();

  std::unique_ptr<boost::asio::thread_pool> pool_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  std::size_t ended_ = 0;
};

}  // namespace quarrytide
