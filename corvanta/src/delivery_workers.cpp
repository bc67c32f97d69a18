/*
 * Callers hand lanes to Group::hand_over, which queues them for an idle worker or starts a new
 * thread. The pool's single mutex guards the queue, the counters and every group's running_ count.
 * Workers loop in work, run lanes outside the lock, and count their group down so that Group::wait
 * can return.
 */
#include "delivery_workers.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>

#include "logging.hpp"

namespace corvanta {

bool DeliveryWorkers::Group::hand_over(std::function<void()> lane) {
  if (workers_ == nullptr) return false;
  DeliveryWorkers& pool = *workers_;
  std::unique_lock lock(pool.mutex_);
  // free_ above the queue length means some worker is idle and not yet claimed by a queued lane;
  // for example, two free workers and one queued lane leave room.
  if (pool.free_ > pool.lanes_.size()) {
    pool.enqueue(*this, std::move(lane));
    return true;
  }
  // starting_ reserves a place for each thread being started without the lock, so concurrent
  // hand-overs cannot push the pool past most_.
  if (pool.threads_.size() + pool.starting_ >= pool.most_) return false;
  ++pool.starting_;
  lock.unlock();
  std::thread thread;
  std::string failure;
  try {
    thread = pool.start_([&pool] { pool.work(); });
    if (!thread.joinable()) failure = "no thread was started";
  } catch (const std::system_error& error) {
    failure = error.what();
  }
  lock.lock();
  --pool.starting_;
  if (!failure.empty()) {
    lock.unlock();
    log_line(LogLevel::Warn, "corvanta::target",
             fmt::format("could not start a delivery thread ({}); delivering on the sending thread", failure));
    return false;
  }
  pool.threads_.push_back(std::move(thread));
  ++pool.free_;
  pool.enqueue(*this, std::move(lane));
  return true;
}

void DeliveryWorkers::Group::wait() {
  if (workers_ == nullptr) return;
  std::unique_lock lock(workers_->mutex_);
  workers_->group_ended_.wait(lock, [&] { return running_ == 0; });
}

DeliveryWorkers::~DeliveryWorkers() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  has_lane_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::size_t DeliveryWorkers::kept() const {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

// Called with the mutex held.
void DeliveryWorkers::enqueue(Group& group, std::function<void()> lane) {
  lanes_.push_back({std::move(lane), &group});
  ++group.running_;
  has_lane_.notify_one();
}

void DeliveryWorkers::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    has_lane_.wait(lock, [&] { return stopping_ || !lanes_.empty(); });
    // A worker exits only once stopping is set and the queue is drained, so lanes still queued at
    // that moment still run.
    if (lanes_.empty()) return;
    Handed handed = std::move(lanes_.front());
    lanes_.pop_front();
    --free_;
    lock.unlock();
    try {
      handed.lane();
    } catch (...) {
      log_line(LogLevel::Error, "corvanta::target", "a delivery lane stopped unexpectedly");
    }
    // What the lane holds goes before its group learns it ended: it may refer to the caller's frame.
    handed.lane = nullptr;
    lock.lock();
    // Free again before the group ends, so the caller's next send finds this worker waiting.
    ++free_;
    if (--handed.group->running_ == 0) group_ended_.notify_all();
  }
}

}  // namespace corvanta
