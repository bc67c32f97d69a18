// What the web pages show of a collection's runs: one `RunRow` per stored run (its label, how
// long it took or is taking, what it is doing, how it ended, who started it, whether it can be
// stopped and what it waits for), and the view of what one running step is doing. Computed at
// each render from the stored runs and the runs active now; nothing is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "runs/events.hpp"
#include "runs/run_vocabulary.hpp"
#include "rustic/output.hpp"
#include "state/run_record.hpp"
#include "state/state_store.hpp"

namespace quarrytide {

class RunRegistry;

// What one step of a live run is doing now: its index, activity, progress and start.
struct LiveStepItem {
  std::optional<std::size_t> step;
  std::optional<RunActivity> activity;
  std::optional<std::string> doing;  // what the step does when it reports no activity
  std::optional<std::string> repository;  // the profile name of the repository it works on
  std::optional<Message> progress;
  Timestamp since;
  friend bool operator==(const LiveStepItem&, const LiveStepItem&) = default;
};

// A run active now: one of this process's registry, or a run of another process whose run lock is
// held (that one has no step items).
struct LiveEntry {
  std::int64_t id = 0;
  std::vector<LiveStepItem> items;
  std::vector<std::string> holding;  // the holds of its first running step
  std::optional<std::string> waiting_for;
  bool cancelling = false;
  bool elsewhere = false;
  Trigger trigger = Trigger::Cli;
  friend bool operator==(const LiveEntry&, const LiveEntry&) = default;
};

// The collection's runs active now: this process's, then those of other live processes.
std::vector<LiveEntry> collect_live_entries(const StateStore& store, const RunRegistry& registry,
                                            std::string_view collection);

// What a running step shows on a page, or with no step what a run without steps shows.
struct StepActivity {
  std::optional<std::size_t> step;
  std::string doing_text;
  std::string detail;                   // the progress text, or empty
  std::optional<std::uint32_t> progress;  // percent done, only with a progress record
  bool stopping = false;                // the run is being cancelled
  friend bool operator==(const StepActivity&, const StepActivity&) = default;
};

// The view of one step item of a live run, or of the run alone without an item.
StepActivity step_activity_view(const LiveEntry& run, const LiveStepItem* item);

// The start of a run's time on the page: when it was queued, or when it started.
struct RunStartTime {
  Timestamp at;
  bool queued = false;
  friend bool operator==(const RunStartTime&, const RunStartTime&) = default;
};

struct RunRow {
  std::string collection;
  std::string collection_text;  // the collection's family name
  std::string label;            // the stored label, its first character upper-cased
  std::string duration;         // a finished run's working time, as a span
  std::string waited;           // the steps' total wait, as a span, when not zero
  std::string status_text;
  std::vector<StepActivity> live;  // one per running step item of a live run
  std::vector<std::string> holding;
  std::optional<std::string> waiting_for;
  std::optional<std::string> link;  // the page of the run that holds `waiting_for`
  RunStartTime started;
  std::optional<Timestamp> waiting_since;  // a live run all of whose steps wait for lock holders
  std::optional<Timestamp> working_since;  // any other live run
  std::string row_class;                   // "running", "success", "warning" or "failure"
  Trigger trigger = Trigger::Cli;
  std::int64_t id = 0;
  RunKind kind = RunKind::Backup;
  std::optional<std::string> scope;  // the one repository or copy target the run is limited to
  bool queued = false;
  bool selected = false;
  bool can_cancel = false;
  friend bool operator==(const RunRow&, const RunRow&) = default;
};

// The step item of a live run whose progress shows beside the run: the first with a progress
// record, else the first; none for a run that is not live.
const StepActivity* running_progress(const RunRow& row);

// The rows of a collection's stored runs, in their order. A queued run shows only while a process
// holds its run lock; one whose lock is free is left out and its stale lock file removed.
std::vector<RunRow> build_run_rows(const StateStore& store, std::string_view collection, std::string_view family,
                                   const std::vector<RunRecord>& runs, const std::vector<LiveEntry>& live);

// The whole seconds from start to finish less the time waited, at least 1, as a span text; empty
// without a start or a finish.
std::string format_working_span(std::optional<Timestamp> start, std::optional<Timestamp> finish,
                                std::uint64_t waited);

// Queued rows first, then by run id, highest first; stable.
void sort_run_rows(std::vector<RunRow>& rows);
// Whether `a` comes before `b` in that order.
bool run_row_before(const RunRow& a, const RunRow& b);

}  // namespace quarrytide
