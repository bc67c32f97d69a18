/*
 * Waits for a wall-clock due time on the asio reactor by waiting for the armed timer's descriptor
 * to become readable. Any failure falls back to a steady_timer sleep of at most 60 seconds. Every
 * handler holds the shared State and the generation it started under, so cancel and finish turn
 * all earlier handlers into no-ops. finish runs the callback at most once and clears it.
 */
#include "server/due_time_wait.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runs/events.hpp"

namespace quarrytide {

namespace asio = boost::asio;

std::chrono::nanoseconds fallback_sleep(Timestamp due, Timestamp now) {
  const std::chrono::nanoseconds limit = fallback_sleep_limit;
  // The difference of two instants centuries apart would not fit the nanoseconds.
  if (due.seconds > now.seconds + fallback_sleep_limit.count() + 1) return limit;
  // More than a second in the past means no sleep; for example, due at 100 s and now at 130 s
  // gives zero.
  if (due.seconds < now.seconds - 1) return std::chrono::nanoseconds::zero();
  // Within those bounds due − now fits in nanoseconds and is clamped to [0, 60 s].
  return std::clamp(due - now, std::chrono::nanoseconds::zero(), limit);
}

// Shared with the handlers the reactor still holds, so that a wait abandoned by the destructor
// finds its state alive when its handler runs with the abort.
struct DueTimeWait::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, DueTimeWaitOptions options)
      : options(std::move(options)), descriptor(io), sleep(io) {}

  DueTimeWaitOptions options;
  asio::posix::stream_descriptor descriptor;
  std::optional<sys::WallClockTimer> timer;
  asio::steady_timer sleep;
  // Counts the waits started; a handler of an earlier wait does nothing.
  std::uint64_t generation = 0;
  Timestamp due;
  std::function<void()> reached;

  void start(Timestamp due_time, std::function<void()> callback) {
    due = due_time;
    reached = std::move(callback);
    // The timer is armed for the due instant's seconds and nanoseconds.
    auto armed = options.arm_timer({due.seconds, due.nanoseconds});
    if (!armed) return fall_back(armed.error());
    timer = std::move(*armed);
    boost::system::error_code error;
    descriptor.assign(timer->descriptor(), error);
    // A descriptor the reactor cannot take leads to the fallback, which also releases the timer.
    if (error) return fall_back(std::error_code(error.value(), std::generic_category()));
    wait_for_timer();
  }

  void wait_for_timer() {
    descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                          [self = shared_from_this(), wait = generation](const boost::system::error_code& error) {
                            // operation_aborted comes from a cancelled wait; a handler from an
                            // older generation ignores any outcome.
                            if (wait != self->generation || error == asio::error::operation_aborted) return;
                            self->on_readable(error);
                          });
  }

  void on_readable(const boost::system::error_code& error) {
    if (error) return fall_back(std::error_code(error.value(), std::generic_category()));
    const auto fired = timer->reached();
    if (!fired) return fall_back(fired.error());
    // Readable but not yet reached: the same timer is waited on again.
    if (!*fired) return wait_for_timer();
    finish();
  }

  void fall_back(std::error_code error) {
    release_timer();
    emit_server_event(std::nullopt, server_event::NoWallClock{error.message()});
    // When the sleep ends, the callback runs even if the due time is still ahead, so a far due
    // time is approached by repeated waits.
    sleep.expires_after(fallback_sleep(due, options.clock->clock_now()));
    sleep.async_wait([self = shared_from_this(), wait = generation](const boost::system::error_code& error) {
      if (wait != self->generation || error == asio::error::operation_aborted) return;
      self->finish();
    });
  }

  void finish() {
    release_timer();
    // The generation is bumped before the callback runs, and exchange takes the callback out
    // first, so a callback that starts a new wait keeps the new one.
    ++generation;
    if (auto callback = std::exchange(reached, nullptr)) callback();
  }

  // The reactor lets go of the descriptor without closing it: the timer owns it.
  void release_timer() {
    if (descriptor.is_open()) {
      boost::system::error_code ignored;
      // Pending waits are cancelled before release, so none of them touches a descriptor the timer
      // is about to close.
      descriptor.cancel(ignored);
      (void)descriptor.release();
    }
    timer.reset();
  }

  void cancel() {
    ++generation;
    release_timer();
    sleep.cancel();
    // Clearing the callback makes an abandoned wait never call it.
    reached = nullptr;
  }
};

DueTimeWait::DueTimeWait(asio::io_context& io, DueTimeWaitOptions options)
    : state_(std::make_shared<State>(io, std::move(options))) {}

// Only cancels; handlers still queued keep State alive through their shared_ptr and return on the
// abort.
DueTimeWait::~DueTimeWait() { state_->cancel(); }

void DueTimeWait::start(std::optional<Timestamp> due, std::function<void()> reached) {
  // Cancelling first abandons the earlier wait, so its handlers cannot finish the new one.
  state_->cancel();
  if (due) state_->start(*due, std::move(reached));
}

void DueTimeWait::cancel() { state_->cancel(); }

}  // namespace quarrytide
