// The keep-awake request of one run: while the run executes the computer neither suspends nor
// idles into sleep, unless `QUARRYTIDE_KEEP_AWAKE` reads false (a value that is no boolean keeps
// it awake). The returned object is the run's guard: the request ends with it, also when the run
// ends abnormally. Safe from any thread; each run holds its own.
#pragma once

#include <string_view>

#include "sys/keep_awake.hpp"

namespace quarrytide {

// Asks for the request on behalf of a run of `collection`. When it is refused, the first refusal
// in the life of the process logs `not-kept-awake` and the run goes on without it; no logind
// holds nothing and logs nothing.
[[nodiscard]] sys::KeepAwake keep_awake_for_run(std::string_view collection);

}  // namespace quarrytide
