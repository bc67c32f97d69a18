/*
 * Keeps the started run threads in one list under a mutex. Each thread sets its own shared done
 * flag once its body returns, so a later start moves the finished ones out under the lock and
 * joins them after launching the new one. The destructor joins whatever remains.
 */
#include "server/run_threads.hpp"

#include <iterator>
#include <utility>

namespace quarrytide {

RunThreads::~RunThreads() {
  std::list<Running> threads;
  {
    std::lock_guard lock(mutex_);
    threads = std::move(threads_);
  }
  for (Running& running : threads) running.thread.join();
}

std::error_code RunThreads::start(std::function<void()> body) {
  std::list<Running> finished;
  std::lock_guard lock(mutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto next = std::next(it);
    // The acquire load pairs with the thread's release store; splice moves the list node without
    // touching the thread.
    if (it->done->load(std::memory_order_acquire)) finished.splice(finished.end(), threads_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    threads_.push_back(Running{std::thread([body = std::move(body), done] {
                                 body();
                                 done->store(true, std::memory_order_release);
                               }),
                               done});
  } catch (const std::system_error& error) {
    // The finished threads already spliced out are joined even when the new thread fails, since
    // destroying a joinable std::thread terminates.
    for (Running& running : finished) running.thread.join();
    return error.code();
  }
  // Each of these has left its body: the join only collects it.
  for (Running& running : finished) running.thread.join();
  return {};
}

std::size_t RunThreads::unjoined() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace quarrytide
