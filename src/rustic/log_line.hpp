// How a line of rustic's standard error is passed on: to the log sink and to the run's saved log,
// cut to a bounded length, after the runner masked the value of every `password` key and every URL
// password in it (rustic's error report may quote a profile line or the repository location). Pure
// functions but for the passing on; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rustic/cli.hpp"

namespace quarrytide {

// The longest relayed line in bytes; a longer one is cut at a character boundary and ends in "…".
inline constexpr std::size_t relayed_line_limit = 16 * 1024;

// `line` with the value of each `password` key ("password = \"x\"", "password=x", in an inline
// table or a quoted profile line) replaced by "***", and the password of each URL in it masked
// ("https://u:***@h"). Keys that only begin with the word, such as "password-file", are left alone.
std::string mask_password_values(std::string_view line);

// `line` cut to `relayed_line_limit` bytes, when longer.
std::string cap_relayed_line(std::string_view line);

// Passes one line of rustic's log on: to the log sink (target "rustic", the profile as context)
// and to the run's saved log as "[profile] line" tied to the call, capped in both.
void format_rustic_log_line(std::string_view profile, CallSink& sink, std::size_t call, std::string_view line);

// Passes one line of the standard error of a rustic child that belongs to no run (a download) on
// to the log sink alone: masked and capped as the runner's, target "rustic", the profile as context.
void log_rustic_error_line(std::string_view profile, std::string_view line);

}  // namespace quarrytide
