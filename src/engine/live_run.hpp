// `LiveRun`: the live record of one running run and its one `RunRecorder`. It owns the run's
// guard (record, request, store, saved log) under the record mutex, keeps what the run's steps
// are doing now (activities, under their own mutex) and the stop marks (marked steps under their
// own mutex; the whole-run mark an atomic flag). Every change that a user interface should see
// ends with the change observer, called with the collection name after the locks are released,
// so an observer may read the live run again. The run loop, its contexts and the registry of
// running runs share it; any thread may call it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "engine/run_recorder.hpp"
#include "engine/step_kind.hpp"
#include "runs/events.hpp"
#include "rustic/output.hpp"
#include "state/inventory.hpp"
#include "state/ledger.hpp"
#include "state/run_store.hpp"
#include "state/step_record.hpp"

namespace quarrytide {

// Called with a collection's name after a change of one of its runs: on the command line it
// redraws the live area, in the server it sends the collection's UI event.
using ChangeObserver = std::function<void(std::string_view collection)>;

// What one step of a running run is doing now.
struct ActivityEntry {
  std::optional<std::size_t> step;
  std::optional<Message> progress;  // rustic's latest progress while the step's command runs
  std::optional<DoingLabel> label;
  std::optional<RunActivity> activity;
  Timestamp since;
};

// The saved log's size limit: lines after it wait in the tail for the run's end.
inline constexpr std::uint64_t saved_log_limit = 8 * 1024 * 1024;
// How many of the lines past the limit are kept for the run's end.
inline constexpr std::size_t saved_log_tail_lines = 2000;

class LiveRun final : public RunRecorder {
 public:
  LiveRun(RunGuard guard, std::shared_ptr<const ChangeObserver> observer);
  ~LiveRun() override;

  const std::string& collection() const { return collection_; }
  std::int64_t run_id() const { return id_; }
  Trigger trigger() const { return trigger_; }

  // Appends the line to the saved log: the first line opens (creating) the log file, writing
  // the version line into an empty one, and saves the record when the saving flag is not set
  // (a reserved run, or a save that failed), setting the flag from that save. Past 8 MiB lines
  // go to the tail instead. Never fails.
  void write_line(std::optional<std::size_t> step, std::optional<std::size_t> call, std::string_view text) override;
  bool is_marked(std::optional<std::size_t> step) override;
  // Replaces the record's calls, stored with the record's next save (a step's start or end, a
  // wait, the run's end): calls come and go too often to be stored each time.
  void set_calls(const std::vector<Call>& calls) override;

  // Replaces the record's steps, each step the record already had keeping its `waited` (and a
  // step that was and is running its holds); saves while the saving flag is set, at once or with
  // the next `save_record`.
  enum class SaveWhen { Now, Later };
  void set_run_steps(const std::vector<StepRecord>& steps, SaveWhen when = SaveWhen::Now);

  // Saves the record while the saving flag is set, with the inventory and ledger changes in the
  // same transaction; without a stored record the changes are stored alone. Never fails: a
  // failure is logged.
  void save_record(std::span<const LedgerChange> ledger_changes, std::span<const InventoryChange> inventories = {});

  // Marking: the step, or the whole run, is asked to stop; then the observer is called and the
  // process signal's waiters are woken. Marks are never taken back.
  void mark_step(std::size_t step);
  void mark_run();
  bool run_marked() const { return run_marked_.load(std::memory_order_acquire); }

  // A copy of the record, the request, the store.
  RunRecord record() const;
  Request request() const;
  const StateStore& store() const { return store_; }
  const Clock& clock() const { return *store_.clock; }

  // Runs `change` on the guard under the record mutex, then calls the observer.
  void change_guard(const std::function<void(RunGuard&)>& change);

  // Closes the saved log at the run's end: when lines went past the limit, the note of the lines
  // left out and the tail. The error's text when a write failed.
  [[nodiscard]] std::expected<void, std::string> end_saved_log();

  void notify() const;

 private:
  friend void set_step_activity_entry(LiveRun& run, std::optional<std::size_t> step,
                                      std::optional<RunActivity> activity, std::optional<DoingLabel> label);
  friend void clear_activities_of_step(LiveRun& run, std::optional<std::size_t> step);
  friend void set_step_holds(LiveRun& run, std::optional<std::size_t> step, const Holds& holds);
  friend void store_step_progress(LiveRun& run, std::optional<std::size_t> step, const Message& progress);
  friend std::vector<ActivityEntry> copy_step_rows(const LiveRun& run);

  void save_if_stored(RunGuard& guard);

  const std::string collection_;
  const std::int64_t id_;
  const Trigger trigger_;
  const StateStore store_;
  std::shared_ptr<const ChangeObserver> observer_;

  mutable std::mutex record_mutex_;
  RunGuard guard_;

  mutable std::mutex activities_mutex_;
  std::vector<ActivityEntry> activities_;

  mutable std::mutex marks_mutex_;
  std::set<std::size_t> marked_steps_;
  std::atomic<bool> run_marked_{false};
};

// Sets the step's activity entry: an entry of the step with the same activity and label stays
// and nobody is notified; otherwise the step's entries go and one new entry (no progress, since
// now) takes their place, and the observer is called.
void set_step_activity_entry(LiveRun& run, std::optional<std::size_t> step, std::optional<RunActivity> activity,
                             std::optional<DoingLabel> label);

// Removes every activity entry of the step and calls the observer.
void clear_activities_of_step(LiveRun& run, std::optional<std::size_t> step);

// Replaces the holds of a step of the record when they differ and calls the observer; nothing for
// a step the record lacks. A change of what the step waits for, and a hold taken, are saved at
// once (while the saving flag is set); holds let go only with the record's next save.
void set_step_holds(LiveRun& run, std::optional<std::size_t> step, const Holds& holds);

// The progress receiver of a step: stores rustic's progress in the step's first activity entry
// (an entry without a step takes only a report without a step) and calls the observer.
void store_step_progress(LiveRun& run, std::optional<std::size_t> step, const Message& progress);

// A copy of the activity entries, sorted by step (entries without a step first), for the boards
// and pages.
std::vector<ActivityEntry> copy_step_rows(const LiveRun& run);

}  // namespace quarrytide
