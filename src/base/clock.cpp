/*
 * Implements Timestamp arithmetic on split seconds and nanoseconds, and the system clock, whose
 * waits go through the process-wide signal so a wake-up re-tests the caller's condition.
 */
#include "base/clock.hpp"

#include <ctime>

#include "base/process_signal.hpp"

namespace quarrytide {

namespace {
constexpr std::int64_t billion = 1'000'000'000;
}

Timestamp Timestamp::normalised(std::int64_t seconds, std::int64_t nanoseconds) {
  // Carries whole seconds out, then moves one second across when the signs differ: normalised(1,
  // -1) gives 0 s and 999999999 ns, and normalised(-1, 500000000) gives 0 s and -500000000 ns.
  seconds += nanoseconds / billion;
  nanoseconds %= billion;
  if (seconds > 0 && nanoseconds < 0) {
    --seconds;
    nanoseconds += billion;
  } else if (seconds < 0 && nanoseconds > 0) {
    ++seconds;
    nanoseconds -= billion;
  }
  return Timestamp{seconds, static_cast<std::int32_t>(nanoseconds)};
}

Timestamp operator+(Timestamp instant, std::chrono::nanoseconds span) {
  // Splits the span so that the nanoseconds passed on stay below two billion in size.
  return Timestamp::normalised(instant.seconds + span.count() / billion,
                               instant.nanoseconds + span.count() % billion);
}

Timestamp operator-(Timestamp instant, std::chrono::nanoseconds span) { return instant + (-span); }

std::chrono::nanoseconds operator-(Timestamp later, Timestamp earlier) {
  return std::chrono::nanoseconds((later.seconds - earlier.seconds) * billion +
                                  (later.nanoseconds - earlier.nanoseconds));
}

Timestamp SystemClock::clock_now() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Timestamp::normalised(now.tv_sec, now.tv_nsec);
}

std::chrono::nanoseconds SystemClock::monotonic_now() const {
  return std::chrono::steady_clock::now().time_since_epoch();
}

void SystemClock::elapsed_since_instant(std::chrono::nanoseconds duration, std::stop_token stop,
                                        const std::function<bool()>& condition) const {
  // The deadline is on the steady clock, so a wall-clock jump neither shortens nor lengthens the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + duration;
  ProcessSignal::instance().wait_until(deadline, std::move(stop), condition);
}

std::shared_ptr<const Clock> system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace quarrytide
