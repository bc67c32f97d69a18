// The saved rustic log of a run as the collection page shows it: each line with its local time
// of day, marked with the step and the rustic call that wrote it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state_store.hpp"

namespace quarrytide {

struct LogViewLine {
  std::optional<std::uint64_t> step;
  std::optional<std::uint64_t> call;
  std::string text;  // "HH:MM:SS text" in the local zone
  friend bool operator==(const LogViewLine&, const LogViewLine&) = default;
};

struct LogViewPage {
  std::vector<LogViewLine> lines;
  std::uint64_t position = 0;  // after the last line read: where the next read starts
  friend bool operator==(const LogViewPage&, const LogViewPage&) = default;
};

// Without a start, the end of the run's log; with one, the complete lines written after it. A log
// that is missing or cannot be read gives no lines.
LogViewPage load_run_log_lines(const StateStore& store, std::string_view collection, std::int64_t id,
                               std::optional<std::uint64_t> start);

}  // namespace quarrytide
