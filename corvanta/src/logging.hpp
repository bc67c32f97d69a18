// The library's logging facade. The library never writes to a stream itself: it hands each line
// with its level and target ("corvanta::url", "corvanta::parse" ...) to the sink the program
// installed, and drops it when there is none or the level is disabled. Any thread may log;
// installing a sink while others log is safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace corvanta {

enum class LogLevel : std::uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view text)>;

// Installs the sink that receives lines up to `max_level`; an empty sink turns logging off.
void set_log_sink(LogSink sink, LogLevel max_level);

// Whether a line at `level` would reach a sink.
[[nodiscard]] bool log_enabled(LogLevel level);

void log_line(LogLevel level, std::string_view target, std::string_view text);

}  // namespace corvanta
