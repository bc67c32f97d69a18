// What the server does at its start with the runs that earlier processes left unfinished, and
// the JSON line of a run's saved log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "runs/run_vocabulary.hpp"
#include "state/request.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

// What the resumption needs of the server, which owns the configuration and the run engine.
struct ResumeServices {
  // `log_configuration_warnings` of the loaded configuration.
  std::function<void()> log_configuration_warnings;
  // `start_missing_listings` of the server's context.
  std::function<void()> start_missing_listings;
  // `start_run` with the trigger given: success when a run was started or nothing was to be
  // started (no such collection, an equal request already queued); else the error's text.
  std::function<std::expected<void, std::string>(std::string_view collection, const Request& request,
                                                 Trigger trigger)>
      start_run;
};

// Server start-up: logs the configuration's problems; reports the run rows this version cannot
// read (server event "runs-unread"); starts the missing listings; closes as interrupted the runs
// left running by a process that ended; removes the queued runs that no live process holds and
// starts those that the web UI had requested again as new runs. A queued row goes only once its
// replacement is registered: a request that fails to start is logged and kept for the next
// start, and the others still start. Fails only when the queued runs cannot be settled.
[[nodiscard]] std::expected<void, StateError> resume_unfinished(const StateStore& store,
                                                                const ResumeServices& services);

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
