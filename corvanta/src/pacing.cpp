/*
 * Reads the machine's clock and sleeps out whatever remains of a minimum interval.
 */
#include "pacing.hpp"

#include <corvanta/env.hpp>
#include <corvanta/machine.hpp>

namespace corvanta {

std::uint64_t machine_now_ticks(Machine& machine) { return machine.shared_handle()->now_filetime(); }

Duration elapsed_since(Machine& machine, std::uint64_t start_ticks) {
  const std::uint64_t now = machine_now_ticks(machine);
  // A reading behind the start gives zero rather than an underflowed difference.
  return duration_of_ticks(now > start_ticks ? now - start_ticks : 0);
}

void wait_out_interval(Machine& machine, std::uint64_t since_ticks, Duration interval) {
  if (interval.is_zero()) return;
  const std::uint64_t passed = ticks_of(elapsed_since(machine, since_ticks));
  const std::uint64_t wanted = ticks_of(interval);
  // Example: interval of 10 ticks with 4 passed sleeps 6.
  if (passed < wanted) machine.sleep(duration_of_ticks(wanted - passed));
}

}  // namespace corvanta
