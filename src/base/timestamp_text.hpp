// Instants as text: RFC 3339 in UTC (the form of log lines and stored records), and the time
// texts that users type (`--at-time`, the restore form's `at`). Pure functions apart from the
// local time zone, which is the one `TZ` names (else the system's) at each call.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace quarrytide {

// "2026-03-01T09:30:05.1234567Z": the fraction only when it is not zero, without trailing
// zeros.
std::string format_rfc3339(Timestamp instant);

// An RFC 3339 time with an offset ("Z", "z" or ±hh:mm; "T", "t" or a blank between date and
// time; up to nine fraction digits), optionally followed by a bracketed annotation.
[[nodiscard]] std::optional<Timestamp> parse_rfc3339(std::string_view text);

// A time text that could not be read: the text itself.
struct TimeTextError {
  std::string time;
};

std::string to_text(const TimeTextError& error);

// An RFC 3339 time, else a local date ("2026-03-01", the last instant of that day) or a local
// date and time ("2026-03-01 09:30", seconds optional; separator a blank, "T" or "t").
// White space around the text is ignored.
[[nodiscard]] std::expected<Timestamp, TimeTextError> parse_time_text(std::string_view text);

}  // namespace quarrytide
