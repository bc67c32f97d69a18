#include "state/state_log.hpp"

#include <cstdio>
#include <mutex>

#include "i18n.hpp"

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

void write_to_standard_error(const StateLogEvent& event) {
  std::string text = "log-" + event.kind;
  // A placeholder until the log sink lands: the key and its fields, one line.
  if (auto message = message_text_if_any(text)) text = *message;
  for (const auto& [name, value] : event.fields) text += " " + name + "=" + value;
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

void set_state_log_sink(StateLogSink sink) {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(sink);
}

void emit_state_log_event(const StateLogEvent& event) {
  StateLogSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    sink(event);
  } else {
    write_to_standard_error(event);
  }
}

}  // namespace quarrytide
