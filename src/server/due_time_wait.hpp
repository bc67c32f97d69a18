// The wait loop's wait for the next due time of the schedule. It ends at that wall-clock time
// even when the computer slept or its clock was set in between (a wall-clock timer waited on the
// runtime's reactor, so no thread is held). When the timer cannot be used, `no-wall-clock` is
// logged and the wait becomes a sleep of the runtime's monotonic clock up to the due time, but
// never longer than 60 seconds, so that a far due time is approached by repeated waits. One
// `DueTimeWait` serves one wait at a time; it is used on the runtime's thread only.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "base/clock.hpp"
#include "sys/wall_clock_timer.hpp"

namespace boost::asio {
class io_context;
}

namespace quarrytide {

// The longest fallback sleep.
inline constexpr std::chrono::seconds fallback_sleep_limit{60};

// The sleep that stands in for a failed timer: `due` minus `now`, none when that is negative,
// and at most `fallback_sleep_limit`.
std::chrono::nanoseconds fallback_sleep(Timestamp due, Timestamp now);

struct DueTimeWaitOptions {
  // Arms the wall-clock timer; tests put a failing one here.
  std::function<std::expected<sys::WallClockTimer, std::error_code>(sys::WallClockInstant)> arm_timer =
      sys::WallClockTimer::arm;
  // Where the fallback reads the current time.
  std::shared_ptr<const Clock> clock = system_clock();
};

class DueTimeWait {
 public:
  explicit DueTimeWait(boost::asio::io_context& io, DueTimeWaitOptions options = {});
  // Abandons a wait in progress: its callback is never called.
  ~DueTimeWait();
  DueTimeWait(const DueTimeWait&) = delete;
  DueTimeWait& operator=(const DueTimeWait&) = delete;

  // Starts a wait, abandoning the one in progress. `reached` runs on the runtime's thread once
  // the due time has come or the fallback sleep has passed. Without a due time it never runs.
  void start(std::optional<Timestamp> due, std::function<void()> reached);

  // Abandons the wait in progress, when there is one.
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quarrytide
