// The waits of code on the server's runtime, for .cpp files only (Asio stays out of the
// modules' headers): `on_pool`, which runs blocking work on the pool and resumes on the runtime's
// thread; `Bell`, the single point of waiting of a loop whose event sources store their
// events and ring it; and `NotificationWatch`, which rings it when a notification holds its
// permit.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/blocking_pool.hpp"
#include "sys/notification.hpp"

namespace quarrytide {

using SteadyTime = boost::asio::steady_timer::time_point;

// Runs `work` on the pool and resumes on the runtime's thread with its result; none when it
// ended with an exception. `work` stays the caller's while it runs. (The callers name every
// callable before they await it: this compiler destroys some temporaries of a full expression
// that awaits twice.)
template <typename F>
boost::asio::awaitable<std::optional<std::invoke_result_t<const F&>>> on_pool(BlockingPool& pool, const F& work) {
  using R = std::optional<std::invoke_result_t<const F&>>;
  const auto task = [&work]() -> boost::asio::awaitable<R> {
    try {
      co_return R(work());
    } catch (...) {
      co_return R();
    }
  };
  co_return co_await boost::asio::co_spawn(pool.pool(), task, boost::asio::use_awaitable);
}

// The wait loop's single point of waiting: every source of an event stores its event and pokes
// the bell, which ends the wait in progress; the loop then looks at what is stored.
class Bell {
 public:
  explicit Bell(boost::asio::io_context& io) : io_(io), timer_(io, SteadyTime::max()) {}

  // From any thread.
  std::function<void()> ringer() {
    return [&io = io_, alive = std::weak_ptr<int>(alive_), timer = &timer_] {
      boost::asio::post(io, [alive, timer] {
        if (alive.lock()) timer->cancel();
      });
    };
  }
  void ring() { timer_.cancel(); }

  // Waits for a ring, or until `deadline`; true when the deadline passed.
  boost::asio::awaitable<bool> wait(SteadyTime deadline = SteadyTime::max()) {
    timer_.expires_at(deadline);
    boost::system::error_code error;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
    co_return !error;
  }

 private:
  boost::asio::io_context& io_;
  boost::asio::steady_timer timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Rings the bell when a notification holds its permit; the permit stays for `take`.
class NotificationWatch {
 public:
  NotificationWatch(boost::asio::io_context& io, Bell& bell, const sys::Notification& notification)
      : io_(io), bell_(bell), notification_(notification) {}
  ~NotificationWatch() { cancel(); }

  // Arms the watch unless it is armed. A fresh descriptor each time, so that a permit stored
  // before the arming is seen.
  void arm() {
    if (descriptor_) return;
    const int copy = notification_.duplicate_fd();
    if (copy < 0) return;
    descriptor_.emplace(io_, copy);
    descriptor_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                            [this, alive = std::weak_ptr<int>(alive_)](const boost::system::error_code& error) {
                              if (!alive.lock() || error == boost::asio::error::operation_aborted) return;
                              descriptor_.reset();
                              bell_.ring();
                            });
  }
  bool take() { return notification_.try_take(); }
  void cancel() {
    boost::system::error_code ignored;
    if (descriptor_) descriptor_->cancel(ignored);
    descriptor_.reset();
  }

 private:
  boost::asio::io_context& io_;
  Bell& bell_;
  const sys::Notification& notification_;
  std::optional<boost::asio::posix::stream_descriptor> descriptor_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
}  // namespace quarrytide
