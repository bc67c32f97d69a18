// The store's part of resuming after earlier processes (closing the runs they left running,
// counting the rows this version cannot read; the restart of queued runs is the engine's, in
// server/resume_unfinished.hpp), and the JSON line of a run's saved log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "runs/run_vocabulary.hpp"
#include "state/request.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

// Closes as interrupted the runs left running by a process that ended (their run lock is free):
// only their status and finish time are rewritten. A run that cannot be closed is logged and left.
void close_interrupted_runs(const StateStore& store);

// The number of rows of `runs` that do not read as a run; none when the store cannot be read.
[[nodiscard]] std::optional<std::uint64_t> count_unreadable_runs(const StateStore& store);

// One line of a run's saved log.
struct LogProgress {
  double percent_done = 0;
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> seconds_remaining;
  friend bool operator==(const LogProgress&, const LogProgress&) = default;
};
struct LogLine {
  std::optional<Timestamp> at;
  std::optional<std::uint64_t> step;
  std::optional<std::uint64_t> call;
  std::string text;
  std::optional<LogProgress> progress;  // read from saved logs; never written here
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// `{"at":…,"step":…,"call":…,"text":…}` without a line end; text that is not UTF-8 is kept
// repaired, like every text meant for reading.
std::string write_log_line(const LogLine& line);

// The next line of a saved log's text from `position`, which moves past it (and its line feed):
// its JSON object ("at", "text", "step", "call" and the progress keys) as a `LogLine`, or a line
// of the whole text alone when it is no such object. Nothing at the end of the text.
[[nodiscard]] std::optional<LogLine> read_log_line(std::string_view text, std::size_t& position);

}  // namespace quarrytide
