// `RunWorkers`: the workers of the server's runs. At most `bound` runs have a thread at once, and
// a run handed over while every worker is busy waits, without a thread, until one is free; the
// worker that ends a run takes the longest-waiting one next. Any thread may hand one over; the
// workers' threads come from the caller's `start`, which must join them before this ends.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <system_error>

namespace quarrytide {

class RunWorkers {
 public:
  // At most four runs at once: only one backup or prune holds the processor's heavy work at a
  // time, and the others mostly wait for their holds.
  static constexpr std::size_t default_bound = 4;

  explicit RunWorkers(std::size_t bound = default_bound) : bound_(bound == 0 ? 1 : bound) {}
  RunWorkers(const RunWorkers&) = delete;
  RunWorkers& operator=(const RunWorkers&) = delete;

  using Start = std::function<std::error_code(std::function<void()> body)>;
  // Runs the body on a worker: a new one through `start` while fewer than the bound run (an error
  // when it cannot start; the body then never runs), else once a worker is free, calling
  // `waits` first, before any worker can take the body. Whether the body waits.
  [[nodiscard]] std::expected<bool, std::error_code> run(std::function<void()> body, const std::function<void()>& waits,
                                                         const Start& start);

  // How many workers run, and how many bodies wait for one.
  std::size_t working() const;
  std::size_t waiting() const;

 private:
  void work(std::function<void()> body);

  mutable std::mutex mutex_;
  std::size_t bound_;
  std::size_t working_ = 0;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace quarrytide
