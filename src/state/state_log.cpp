/*
 * Keeps a replaceable sink behind a mutex and routes each state event either to that sink or to
 * the general log emitter.
 */
#include "state/state_log.hpp"

#include <mutex>
#include <optional>

namespace quarrytide {

namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

StateLogSink& current_sink() {
  static StateLogSink sink;
  return sink;
}

}  // namespace

void set_state_log_sink(StateLogSink sink) {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(sink);
}

void emit_state_log_event(const LogEvent& event) { emit_state_log_event(std::nullopt, event); }

void emit_state_log_event(std::optional<std::string_view> context, const LogEvent& event) {
  // The sink is called through a copy taken under the mutex, so a sink that logs again or replaces
  // the sink does not deadlock.
  StateLogSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    sink(event);
  } else {
    emit_log_event(context, event);
  }
}

}  // namespace quarrytide
