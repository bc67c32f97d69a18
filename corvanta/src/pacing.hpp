// Time on the machine's clock between operations: how long has passed since an instant, and the
// wait that keeps an operation a minimum interval after an earlier one. Instants are the
// 100-nanosecond ticks of `Environment::now_filetime`; a clock that went backwards counts as no
// time passed. Waiting goes through the machine, so a fake machine moves its clock instead.
#pragma once

#include <cstdint>

#include <corvanta/duration.hpp>

namespace corvanta {

class Machine;

[[nodiscard]] std::uint64_t machine_now_ticks(Machine& machine);
[[nodiscard]] Duration elapsed_since(Machine& machine, std::uint64_t start_ticks);
// Sleeps for what is left of `interval` after `since_ticks`; returns at once when nothing is.
void wait_out_interval(Machine& machine, std::uint64_t since_ticks, Duration interval);

}  // namespace corvanta
