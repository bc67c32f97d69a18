/*
 * Reads one stretch of a run's saved log and turns each line into its step, its rustic call and
 * its text prefixed with the local time, returning also the offset where the next read starts.
 */
#include "ui/run_log_lines.hpp"

#include "base/time_text.hpp"
#include "state/saved_run_log.hpp"

namespace quarrytide {

LogViewPage load_run_log_lines(const StateStore& store, std::string_view collection, std::int64_t id,
                               std::optional<std::uint64_t> start) {
  // The reader gets whether a start was given apart from its value.
  SavedLogPage saved = read_saved_run_log(store, collection, id, start.has_value(), start.value_or(0));
  LogViewPage page;
  page.position = saved.next_offset;
  page.lines.reserve(saved.lines.size());
  for (const LogLine& line : saved.lines) {
    page.lines.push_back(LogViewLine{line.step, line.call, format_local_time_of_day(line.at, line.text)});
  }
  return page;
}

}  // namespace quarrytide
