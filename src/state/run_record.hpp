// `RunRecord`: the stored record of one run, and the run document that holds it in the state
// store's `runs` table beside the run's request and the layout version. The document is written
// whole at every save (compact JSON, keys in byte order) and read back through an upgrade of
// older layouts; a document that does not read gives nothing, without a cause. Plain values and
// pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "runs/run_result.hpp"
#include "runs/run_vocabulary.hpp"
#include "rustic/call.hpp"
#include "state/record_error.hpp"
#include "state/request.hpp"
#include "state/step_record.hpp"

namespace quarrytide {

// The layout version every written document carries.
inline constexpr std::int64_t run_document_version = 2;

// The thirteen members, in the order of the array form of the document, and the label's words,
// which only the object form holds.
struct RunRecord {
  std::int64_t id = 0;  // unique within the collection
  std::string collection;
  std::string label;  // in the language of the process that set it
  std::vector<LabelWords> words;  // the label's words, to say it in another language; none in older records
  RunKind kind = RunKind::Backup;
  std::optional<std::string> scope;  // the one repository or copy target the run is limited to
  Trigger trigger = Trigger::Cli;
  std::uint32_t pid = 0;  // the process that created the record
  Timestamp started;      // when the record was created; from the run's start, when it started
  std::optional<Timestamp> finished;
  RunStatus status = RunStatus::Queued;
  std::vector<ResultRecord> results;  // of the run as a whole
  std::vector<Call> calls;
  std::vector<StepRecord> steps;
  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

// A stored run as the queue sees it: its record and, when the document has one, its request.
struct Queued {
  RunRecord record;
  std::optional<Request> request;
  friend bool operator==(const Queued&, const Queued&) = default;
};

// The document's text: the record's members, "request" and "version" 2. Fails only when the
// request cannot be written (a restore folder that is not UTF-8) or the collection name is not
// UTF-8 (it keys the document).
[[nodiscard]] std::expected<std::string, RecordError> write_run_document(const RunRecord& record,
                                                                         const Request& request);

// The record of a stored document (an object, or the array of the thirteen members), after the
// layout upgrades; nothing when it does not read.
[[nodiscard]] std::optional<RunRecord> parse_run_record(std::string_view text);

// The stored document with only its status and finish time replaced, everything else (a missing
// request included) kept as stored; nothing when the document does not read as a run.
std::optional<std::string> close_run_document(std::string_view text, RunStatus status, Timestamp finished);

// The record and request of a stored document, which must be an object; a "request" member that
// does not read as a request (null included) makes the whole view unreadable.
[[nodiscard]] std::optional<Queued> read_queued_request(std::string_view text);

// "TestRestore" gives "test-restore": a hyphen before every upper-case letter but the first, the
// letters A to Z in lower case, everything else as it is.
std::string kebab_case(std::string_view text);

}  // namespace quarrytide
