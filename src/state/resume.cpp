/*
 * Closes runs that a previous process left running, counts stored runs that cannot be read, and
 * writes and reads run log lines as one JSON object per line. close_interrupted_runs goes over the
 * listed queued requests and closes each one still running whose resource is not locked, each in
 * its own write transaction. A failure is logged to that run's collection and the pass goes on.
 * read_log_line walks a text line by line, falling back to plain text.
 */
#include "state/resume.hpp"

#include <limits>

#include "base/json.hpp"

#include "base/timestamp_text.hpp"
#include "base/try.hpp"
#include "runs/events.hpp"
#include "state/run_locks.hpp"
#include "state/run_store.hpp"
#include "state/state_log.hpp"

namespace quarrytide {

namespace {

// Closes the run as interrupted when its stored record is still the running one listed. Only
// the status and the finish time are rewritten: the document may lack a request, and the rest
// stays as the ended process left it.
std::expected<void, StateError> close_interrupted(const StateStore& store, const Queued& run, Timestamp now) {
  // The run's key is its collection and id, and only that collection's change scope is used.
  const RunKey key{run.record.collection, run.record.id};
  return write_state(store, ChangeScope::of_collection(key.first),
                     [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
                       {
                         auto runs = QT_TRY(open_runs_table(transaction));
                         auto text = QT_TRY(runs.get(key));
                         // The record is read again inside the transaction. If it has gone, is
                         // unreadable, has stopped running, or cannot be rewritten, nothing
                         // changes, and its unfinished entry stays too.
                         auto stored = text ? parse_run_record(*text) : std::nullopt;
                         if (!stored || stored->status != RunStatus::Running) return {};
                         auto closed = close_run_document(*text, RunStatus::Interrupted, now);
                         if (!closed) return {};
                         QT_TRY_VOID(runs.insert(key, *closed));
                       }
                       // The unfinished entry is removed only after the document is rewritten, in
                       // the same transaction, so either both changes are kept or neither is.
                       auto unfinished = QT_TRY(open_unfinished_table(transaction));
                       QT_TRY_VOID(unfinished.remove(key));
                       return {};
                     });
}

}  // namespace

std::optional<std::uint64_t> count_unreadable_runs(const StateStore& store) {
  auto counted = read_state(store, [](ReadTransaction& transaction) -> std::expected<std::uint64_t, StoreError> {
    auto runs = QT_TRY(open_runs_table(transaction));
    // Row by row: the server reads them all as it starts, and holding every run's text at once
    // would leave its memory grown with the runs stored.
    std::uint64_t unreadable = 0;
    QT_TRY_VOID(runs.each_row([&](const RunKey&, const std::string& text) {
      if (!parse_run_record(text)) ++unreadable;
    }));
    return unreadable;
  });
  // A store failure gives no count, which is kept apart from a count of zero.
  if (!counted) return std::nullopt;
  return *counted;
}

void close_interrupted_runs(const StateStore& store) {
  // One timestamp is taken and used as the finish time of every run closed in this pass.
  const Timestamp now = store.clock->clock_now();
  for (const auto& run : list_queued_requests(store, std::nullopt)) {
    // A run whose resource lock is still held is left alone.
    if (run.record.status != RunStatus::Running || is_resource_locked(store, run.record)) continue;
    if (auto closed = close_interrupted(store, run, now); !closed) {
      emit_state_log_event(run.record.collection, log_event::StateNotKept{to_long_text(closed.error())});
    }
  }
}

// Absent values are written as null. Progress is not written.
std::string write_log_line(const LogLine& line) {
  OrderedJson object = OrderedJson::object();
  object["at"] = line.at ? OrderedJson(format_rfc3339(*line.at)) : OrderedJson();
  object["step"] = line.step ? OrderedJson(*line.step) : OrderedJson();
  object["call"] = line.call ? OrderedJson(*line.call) : OrderedJson();
  object["text"] = line.text;
  return write_json(object);
}

namespace {

template <typename T>
std::optional<T> unsigned_member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<T>();
}

// Only an object with a string "text" counts as a log line. A non-string "at" is ignored. Progress
// is read only when "percent_done" is a number, with bytes_done defaulting to 0.
std::optional<LogLine> parse_log_line(std::string_view line) {
  auto parsed = parse_json(line, RepeatedKeys::LaterWins);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  auto text = object.find("text");
  if (text == object.end() || !text->is_string()) return std::nullopt;
  LogLine result{.text = text->get<std::string>()};
  if (auto at = object.find("at"); at != object.end() && at->is_string()) {
    result.at = parse_rfc3339(at->get<std::string>());
  }
  result.step = unsigned_member<std::uint64_t>(object, "step");
  result.call = unsigned_member<std::uint64_t>(object, "call");
  if (auto percent = object.find("percent_done"); percent != object.end() && percent->is_number()) {
    result.progress = LogProgress{.percent_done = percent->get<double>(),
                                  .bytes_done = unsigned_member<std::uint64_t>(object, "bytes_done").value_or(0),
                                  .total_bytes = unsigned_member<std::uint64_t>(object, "total_bytes"),
                                  .seconds_remaining = unsigned_member<std::uint64_t>(object, "seconds_remaining")};
  }
  return result;
}

}  // namespace

// Returns the line at `position` and moves `position` past its newline, or to the end. "a\nb"
// gives "a" with position 2, then "b" with position 3, then nothing. A line that is not in the
// JSON form comes back as plain text, so only the end of the text gives nothing.
std::optional<LogLine> read_log_line(std::string_view text, std::size_t& position) {
  if (position >= text.size()) return std::nullopt;
  const auto end = text.find('\n', position);
  std::string_view line = text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position);
  position = end == std::string_view::npos ? text.size() : end + 1;
  if (auto read = parse_log_line(line)) return read;
  return LogLine{.text = std::string(line)};
}

}  // namespace quarrytide
