// The log events of the state store, handed to one process-wide sink. The program's log sink
// installs itself here at start-up; until it does, events are written to standard error as
// their catalog text. Tests install a recording sink. Safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quarrytide {

enum class StateLogLevel { Information, Warning };

// One event of the log family: its kind ("state-afresh", …) and named text fields.
struct StateLogEvent {
  StateLogLevel level = StateLogLevel::Warning;
  std::string kind;
  std::vector<std::pair<std::string, std::string>> fields;
};

using StateLogSink = std::function<void(const StateLogEvent&)>;

// Replaces the sink; an empty function restores the default one.
void set_state_log_sink(StateLogSink sink);

// Hands the event to the sink. Never fails towards its caller.
void emit_state_log_event(const StateLogEvent& event);

}  // namespace quarrytide
