#include "engine/holds_wait_log.hpp"

#include <string>
#include <variant>

#include "base/log_sink.hpp"
#include "base/style.hpp"
#include "engine/run_words.hpp"

namespace quarrytide {

namespace {

// Whether the wait line differs from the last one the run's steps announced: the steps of a run,
// each with its own calls, often wait in turn for the same holder, which is announced once.
bool is_new_wait_line(RunState* run, const std::string& line) {
  if (run == nullptr) return true;
  std::lock_guard lock(run->wait_line_mutex);
  if (run->last_wait_line == line) return false;
  run->last_wait_line = line;
  return true;
}

}  // namespace

bool log_holds_wait(ReportedWait& reported, std::string_view collection, const RunActivity& activity,
                    RunState* run) {
  std::lock_guard lock(reported.mutex);
  const auto* waiting = std::get_if<run_activity::WaitingFor>(&activity);
  if (reported.last && waiting != nullptr && waiting->by.empty()) return false;
  if (reported.last == activity) return false;
  const StyleFlags style = style_flags();
  if ((style.json_lines || !style.virtual_terminal) && is_new_wait_line(run, describe_run_activity(activity))) {
    write_log_record(log_target::quarrytide, LogLevel::Info, collection, describe_run_activity(activity),
                     "{\"event\":" + serialize_activity(activity) + "}");
  }
  reported.last = activity;
  return true;
}

}  // namespace quarrytide
