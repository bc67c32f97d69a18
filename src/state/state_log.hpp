// Where the state store's log events go: the log family's emitter (`emit_log_event`, without a
// collection), unless a test has installed a recording sink in its place. Safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "runs/events.hpp"

namespace quarrytide {

using StateLogSink = std::function<void(const LogEvent&)>;

// Replaces the destination; an empty function restores the log.
void set_state_log_sink(StateLogSink sink);

// Hands the event on, with a collection or repository as its log context when given. Never
// fails towards its caller.
void emit_state_log_event(const LogEvent& event);
void emit_state_log_event(std::optional<std::string_view> context, const LogEvent& event);

}  // namespace quarrytide
