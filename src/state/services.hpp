// `Services`: what a process's work shares for as long as the process lives. The state store and
// the clock every "now" comes from, the rustic runner, the machine's facts, the registry of the
// process's runs and the process's one stop. They live here, with the state store, because the
// store is the highest module of what they hold (the clock is the base's, the runner rustic's,
// the platform the system layer's); the registry is the engine's, and the services hold it
// through an interface that names nothing above them.
//
// Each process makes its services once: a command before it loads the profiles (so that Ctrl-C
// stops the loading too), the server at its start. A reload of the profiles replaces the
// `Configuration` whole and keeps them.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "base/clock.hpp"
#include "rustic/cli.hpp"
#include "state/state_store.hpp"
#include "sys/platform.hpp"

namespace quarrytide {

// The registry of this process's running and waiting runs as the services carry it. Nothing below
// the engine looks into it: the engine's own registry is the one kind there is, and the engine
// takes it back from the services as that.
class RegisteredRuns {
 public:
  virtual ~RegisteredRuns() = default;
};

struct Services {
  // The open state store of the command or server; none where nothing is kept. The loader reads
  // the recorded snapshot paths of hooked sources from it.
  std::optional<StateStore> store;
  // The process's registry of running runs; none where nothing shows or joins them.
  std::shared_ptr<RegisteredRuns> registry;
  // Through what every rustic command runs.
  std::shared_ptr<RusticRunner> runner;
  // The machine's facts (power, metered network, elevation, folders). Outlives the services.
  const sys::Platform* platform = &sys::platform();
  // Where every "now" of the work comes from; the store's own clock when there is a store.
  std::shared_ptr<const Clock> clock = system_clock();
  // The process's one stop: Ctrl-C and the server's stop request it, and every wait and loop of
  // the work (a wait for a lock, for a run's turn, for mains power, a run's steps, a rustic
  // child) ends on its token. Copies of the services share it.
  std::stop_source stop_source;

  Timestamp now() const { return clock->clock_now(); }
  std::stop_token stop() const { return stop_source.get_token(); }
  bool stopping() const { return stop_source.stop_requested(); }
  void request_stop() { stop_source.request_stop(); }
  // Takes the store and its clock as the one clock of the work.
  void use_store(StateStore opened);
};

}  // namespace quarrytide
