// What a finished rustic command returns, and the readers of its two streams: JSON progress
// lines on standard output, error texts and reports on standard error, and the `Failure` of a
// command that did not do its job.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rustic/error.hpp"
#include "rustic/error_output.hpp"

namespace quarrytide {

// One progress report of rustic ("message_type" "status").
struct Message {
  std::optional<double> percent_done;  // 0 to 1; none while the total is unknown
  std::optional<std::uint64_t> bytes_done;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> seconds_remaining;
  friend bool operator==(const Message&, const Message&) = default;
};

using ProgressCallback = std::function<void(const Message&)>;

struct RusticOutput {
  std::string stdout_text;  // every non-progress line of standard output, each followed by "\n"
  std::string command;      // the invocation's first argument
  ErrorOutput errors;
  std::optional<std::int32_t> exit_code;
  bool success = false;  // the exit code is 0
  std::uint64_t stdout_bytes = 0;  // counted standard output, when counting was asked for
};

// Handles one standard output line: a status message goes to the callback (when there is one),
// anything else is appended to `stdout_text` with a line feed.
void read_progress_message(std::string_view line, std::string& stdout_text, const ProgressCallback* progress);

// The file-system path named in an error text, if any.
[[nodiscard]] std::optional<std::string> extract_error_path(std::string_view text);

// The reason part of an error text: after the last ": ", without a trailing " (os error N)".
std::string error_reason(std::string_view text);

// For each error entry that reports a source that was not backed up: (path, reason).
std::vector<std::pair<std::string, std::string>> classify_error_output(const std::vector<std::string>& errors);

// The account of a finished command that is treated as failed.
Failure failure_from_output(const RusticOutput& output);

}  // namespace quarrytide
