// Where the state store's log events go: the log family's emitter (`emit_log_event`, without a
// collection), unless a test has installed a recording sink in its place. Safe from any thread.
#pragma once

#include <functional>

#include "events.hpp"

namespace quarrytide {

using StateLogSink = std::function<void(const LogEvent&)>;

// Replaces the destination; an empty function restores the log.
void set_state_log_sink(StateLogSink sink);

// Hands the event on. Never fails towards its caller.
void emit_state_log_event(const LogEvent& event);

}  // namespace quarrytide
