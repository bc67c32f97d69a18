// `RunThreads`: the joinable threads of the runs a server started. Each is joined as later ones
// start once it has finished, and every one is joined when the set ends. Any thread may start one.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quarrytide {

class RunThreads {
 public:
  RunThreads() = default;
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;
  // Waits for every started thread to end.
  ~RunThreads();

  // Starts a thread running the body; an error when none could start.
  std::error_code start(std::function<void()> body);

  // How many started threads have not been joined yet.
  std::size_t unjoined() const;

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mutex_;
  std::list<Running> threads_;
};

}  // namespace quarrytide
