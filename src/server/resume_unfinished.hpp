// What the server does at its start with the runs that earlier processes left unfinished: the
// store closes what ended and settles the queue; the requests the web UI had made start again
// here, through the server's run engine.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "runs/run_vocabulary.hpp"
#include "state/request.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

// What the resumption needs of the server, which owns the configuration and the run engine.
struct ResumeServices {
  // `log_configuration_warnings` of the loaded configuration.
  std::function<void()> log_configuration_warnings;
  // `start_missing_listings` of the server's context.
  std::function<void()> start_missing_listings;
  // `start_run` with the trigger given: success when a run was started or nothing was to be
  // started (no such collection, an equal request already queued); else the error's text.
  using StartRun =
      std::function<std::expected<void, std::string>(std::string_view collection, const Request& request,
                                                     Trigger trigger)>;
  StartRun start_run;
};

// Server start-up: logs the configuration's problems; reports the run rows this version cannot
// read (server event "runs-unread"); starts the missing listings; closes as interrupted the runs
// left running by a process that ended; removes the queued runs that no live process holds and
// starts those that the web UI had requested again as new runs. A queued row goes only once its
// replacement is registered: a request that fails to start is logged and kept for the next
// start, and the others still start. Fails only when the queued runs cannot be settled.
[[nodiscard]] std::expected<void, StateError> resume_unfinished(const StateStore& store,
                                                                const ResumeServices& services);

}  // namespace quarrytide
