// The delivery workers: threads a notifier keeps for its delivery lanes. A lane handed over runs on
// a free worker, and a worker is started for it while fewer than the limit are kept; between sends
// the workers wait for the next lane, and destroying the pool joins them. A lane that no worker can
// take is left to the caller, who runs it itself: nobody ever waits for a worker, so a send from
// inside a delivery, or a send with more lanes than workers, still completes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta {

class DeliveryWorkers {
 public:
  // Starts a thread running the body; throws std::system_error when none can be had.
  using Starter = std::function<std::thread(std::function<void()>)>;

  // The lanes one caller handed over, awaited together. Leaving the scope waits for them too, so
  // no lane outlives what it refers to.
  class Group {
   public:
    // Without workers every hand-over is refused.
    explicit Group(DeliveryWorkers* workers) : workers_(workers) {}
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    ~Group() { wait(); }

    // Whether a worker took the lane; when not, the caller runs it.
    [[nodiscard]] bool hand_over(std::function<void()> lane);
    // Returns once every lane handed over has ended.
    void wait();

   private:
    friend class DeliveryWorkers;
    DeliveryWorkers* workers_;
    std::size_t running_ = 0;  // guarded by the pool's mutex
  };

  DeliveryWorkers(std::size_t most, Starter start) : most_(most), start_(std::move(start)) {}
  DeliveryWorkers(const DeliveryWorkers&) = delete;
  DeliveryWorkers& operator=(const DeliveryWorkers&) = delete;
  // Joins every worker; no lane may be running.
  ~DeliveryWorkers();

  // The workers started so far.
  [[nodiscard]] std::size_t kept() const;

 private:
  struct Handed {
    std::function<void()> lane;
    Group* group;
  };

  void work();
  void enqueue(Group& group, std::function<void()> lane);

  const std::size_t most_;
  const Starter start_;
  mutable std::mutex mutex_;
  std::condition_variable has_lane_;
  std::condition_variable group_ended_;
  std::deque<Handed> lanes_;
  std::vector<std::thread> threads_;
  std::size_t starting_ = 0;  // threads being started outside the lock
  std::size_t free_ = 0;      // started workers not running a lane; never fewer than lanes_ holds
  bool stopping_ = false;
};

}  // namespace corvanta
