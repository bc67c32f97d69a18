/*
 * Keeps the live state of one running run and writes it out. The saved log fills up to a size
 * limit, with later lines held in a bounded tail that end_saved_log appends at the end. The
 * record's steps, calls and holds change under the record mutex and are saved to the store while
 * the guard's stored flag is set. Activity rows live under their own mutex, and step and run marks
 * wake waiters through the process signal. Every mutator releases its lock before notify, so the
 * observer can read the run again.
 */
#include "engine/live_run.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/process_signal.hpp"
#include "runs/events.hpp"
#include "state/ledger_store.hpp"
#include "state/resume.hpp"
#include "state/run_rows.hpp"
#include "state/state_log.hpp"

namespace quarrytide {
namespace {

// Two entries without a step count as the same step.
bool same_step(const ActivityEntry& entry, std::optional<std::size_t> step) { return entry.step == step; }

// Entries without a step sort first; the sort is stable, so equal steps keep their order. Example:
// steps {2, none, 0} become {none, 0, 2}.
void sort_by_step(std::vector<ActivityEntry>& entries) {
  std::ranges::stable_sort(entries, [](const ActivityEntry& a, const ActivityEntry& b) {
    if (!a.step || !b.step) return !a.step && b.step;
    return *a.step < *b.step;
  });
}

}  // namespace

LiveRun::LiveRun(RunGuard guard, std::shared_ptr<const ChangeObserver> observer)
    : collection_(guard.record.collection),
      id_(guard.record.id),
      trigger_(guard.record.trigger),
      store_(guard.store),
      observer_(std::move(observer)),
      guard_(std::move(guard)) {}

// The guard, with its record and log, is handed to drop_run_guard when the live run ends.
LiveRun::~LiveRun() { drop_run_guard(std::move(guard_)); }

void LiveRun::notify() const {
  if (observer_ && *observer_) (*observer_)(collection_);
}

// A failing save clears the flag, so later changes stop saving until write_line saves the record
// anew.
void LiveRun::save_if_stored(RunGuard& guard) {
  if (!guard.stored) return;
  if (!save_run_record(store_, guard.record, guard.request)) guard.stored = false;
}

void LiveRun::write_line(std::optional<std::size_t> step, std::optional<std::size_t> call, std::string_view text) {
  {
    std::lock_guard lock(record_mutex_);
    std::string line = write_log_line(LogLine{.at = store_.clock->clock_now(),
                                              .step = step,
                                              .call = call,
                                              .text = std::string(text),
                                              .progress = std::nullopt}) +
                       "\n";
    SavedRunLog& log = guard_.log;
    // Opening is tried again on each line until it works; the file is opened for append, so an
    // existing log grows.
    if (!log.file) {
      const auto path = run_log_path(store_.folder, collection_, id_);
      std::error_code error;
      std::filesystem::create_directories(path.parent_path(), error);
      // A run without a stored record gets one with its log; a stored one is saved with its next
      // change that readers need.
      if (!error && !guard_.stored) guard_.stored = save_run_record(store_, guard_.record, guard_.request).has_value();
      std::ofstream file(path, std::ios::binary | std::ios::app);
      if (file) {
        std::error_code size_error;
        // The version line goes only into an empty file.
        if (std::filesystem::file_size(path, size_error) == 0 && !size_error) file << "{\"version\":0}\n" << std::flush;
        log.file = std::move(file);
      }
    }
    // The limit is checked before adding, so the last written line can pass it. Example: 10 bytes
    // under 8 MiB, a 100-byte line is written (90 bytes over), and later lines go to the tail,
    // which keeps the latest 2000 while tail_lines counts all.
    if (log.bytes_written < saved_log_limit) {
      if (log.file) {
        log.bytes_written += line.size();
        *log.file << line << std::flush;
      }
    } else {
      ++log.tail_lines;
      log.tail.push_back(std::move(line));
      if (log.tail.size() > saved_log_tail_lines) log.tail.pop_front();
    }
  }
  // Called after the lock is released.
  notify();
}

bool LiveRun::is_marked(std::optional<std::size_t> step) {
  // The whole-run mark is an atomic read and needs no mutex; a caller without a step sees only it.
  if (run_marked()) return true;
  if (!step) return false;
  std::lock_guard lock(marks_mutex_);
  return marked_steps_.contains(*step);
}

void LiveRun::set_calls(const std::vector<Call>& calls) {
  {
    std::lock_guard lock(record_mutex_);
    guard_.record.calls = calls;
  }
  notify();
}

void LiveRun::set_run_steps(const std::vector<StepRecord>& steps, SaveWhen when) {
  {
    std::lock_guard lock(record_mutex_);
    std::vector<StepRecord> replaced = steps;
    // Only steps present both before and now carry values over; steps past the old count keep the
    // waited they were given.
    const auto kept = std::min(replaced.size(), guard_.record.steps.size());
    for (std::size_t i = 0; i < kept; ++i) {
      const StepRecord& before = guard_.record.steps[i];
      replaced[i].waited = before.waited;
      // A step that runs on keeps what its own thread recorded of its holds.
      if (before.status == RunStatus::Running && replaced[i].status == RunStatus::Running) {
        replaced[i].holds = before.holds;
      }
    }
    guard_.record.steps = std::move(replaced);
    if (when == SaveWhen::Now) save_if_stored(guard_);
  }
  notify();
}

void LiveRun::save_record(std::span<const LedgerChange> ledger_changes, std::span<const InventoryChange> inventories) {
  std::lock_guard lock(record_mutex_);
  // Ledger changes join the transaction only when they pass check_ledger_changes.
  const bool with_ledger = !ledger_changes.empty() && check_ledger_changes(ledger_changes).has_value();
  if (guard_.stored) {
    std::vector<InventoryNotKept> not_kept;
    auto saved = save_run_record(store_, guard_.record, guard_.request,
                                 [&](WriteTransaction& transaction) -> std::expected<void, StateError> {
                                   // Cleared at each call of the callback, so only the last run's
                                   // list is logged.
                                   not_kept.clear();
                                   QT_TRY_VOID(apply_inventory_changes(transaction, inventories, not_kept));
                                   if (!with_ledger) return {};
                                   bool changed = false;
                                   QT_TRY_VOID(update_ledger(transaction, store_, ledger_changes, &changed));
                                   // The whole store's change counter moves only when the ledger
                                   // really changed.
                                   if (changed) QT_TRY_VOID(bump_change_counter(transaction, ChangeScope::whole_store()));
                                   return {};
                                 });
    if (saved) {
      log_inventories_not_kept(not_kept);
      // The inventories are already saved; ledger changes that failed the check then go to
      // apply_ledger_change alone, whose failure is logged.
      if (with_ledger || ledger_changes.empty()) return;
      inventories = {};
    } else {
      // The save failed: the flag is cleared and the changes below are stored without the record.
      guard_.stored = false;
    }
  }
  // Stored alone, each with its own report of a failure.
  if (!inventories.empty()) store_inventory_changes(store_, inventories);
  if (ledger_changes.empty()) return;
  if (auto applied = apply_ledger_change(store_, ledger_changes); !applied) {
    emit_state_log_event(collection_, log_event::StateNotKept{to_long_text(applied.error())});
  }
}

void LiveRun::mark_step(std::size_t step) {
  {
    std::lock_guard lock(marks_mutex_);
    marked_steps_.insert(step);
  }
  notify();
  // Wakes the process signal's waiters so they see the mark.
  ProcessSignal::instance().bump();
}

void LiveRun::mark_run() {
  // The release store pairs with the acquire load in run_marked.
  run_marked_.store(true, std::memory_order_release);
  notify();
  ProcessSignal::instance().bump();
}

RunRecord LiveRun::record() const {
  std::lock_guard lock(record_mutex_);
  return guard_.record;
}

Request LiveRun::request() const {
  std::lock_guard lock(record_mutex_);
  return guard_.request;
}

void LiveRun::change_guard(const std::function<void(RunGuard&)>& change) {
  {
    std::lock_guard lock(record_mutex_);
    change(guard_);
  }
  notify();
}

std::expected<void, std::string> LiveRun::end_saved_log() {
  std::lock_guard lock(record_mutex_);
  SavedRunLog& log = guard_.log;
  // Nothing to add when no file is open or no line went past the limit.
  if (!log.file || log.tail_lines == 0) return {};
  // Example: 2500 lines past the limit with 2000 in the tail gives a note of 500 left out.
  const std::uint64_t left_out = log.tail_lines - log.tail.size();
  *log.file << write_log_line(LogLine{.text = display_log_note(log_note::LeftOut{left_out})}) << "\n";
  for (const auto& line : log.tail) {
    // Writing stops at the first failed write; the error is then reported with errno's text.
    if (!*log.file) break;
    *log.file << line;
  }
  log.file->flush();
  if (!*log.file) {
    return std::unexpected(std::filesystem::path(run_log_path(store_.folder, collection_, id_)).string() +
                           ": " + std::error_code(errno, std::generic_category()).message());
  }
  return {};
}

void set_step_activity_entry(LiveRun& run, std::optional<std::size_t> step, std::optional<RunActivity> activity,
                             std::optional<DoingLabel> label) {
  {
    std::lock_guard lock(run.activities_mutex_);
    auto& entries = run.activities_;
    const bool unchanged = std::ranges::any_of(entries, [&](const ActivityEntry& entry) {
      return same_step(entry, step) && entry.activity == activity && entry.label == label;
    });
    // Setting the same activity and label again keeps the entry's since and progress.
    if (unchanged) return;
    std::erase_if(entries, [&](const ActivityEntry& entry) { return same_step(entry, step); });
    entries.push_back(ActivityEntry{step, std::nullopt, std::move(label), std::move(activity), run.clock().clock_now()});
    sort_by_step(entries);
  }
  run.notify();
}

void clear_activities_of_step(LiveRun& run, std::optional<std::size_t> step) {
  {
    std::lock_guard lock(run.activities_mutex_);
    std::erase_if(run.activities_, [&](const ActivityEntry& entry) { return same_step(entry, step); });
  }
  run.notify();
}

void set_step_holds(LiveRun& run, std::optional<std::size_t> step, const Holds& holds) {
  {
    std::lock_guard lock(run.record_mutex_);
    auto& steps = run.guard_.record.steps;
    // Nothing happens without a step, for a step past the record's steps, or when the holds are
    // equal.
    if (!step || *step >= steps.size() || steps[*step].holds == holds) return;
    // What a step waits for decides, across processes, which waiting run goes first, and what it
    // takes tells a waiting run of another process whom it waits for: both are stored at once.
    // What it lets go goes with the next save (the step's end, as a rule).
    const Holds& before = steps[*step].holds;
    // Example: held {a}, now {a, b} takes b and saves; now {} takes nothing and waits for the next
    // save.
    const bool takes = std::ranges::any_of(holds.in_use, [&](const std::string& label) {
      return std::ranges::find(before.in_use, label) == before.in_use.end();
    });
    const bool save = takes || before.waiting_for != holds.waiting_for;
    steps[*step].holds = holds;
    if (save) run.save_if_stored(run.guard_);
  }
  run.notify();
}

void store_step_progress(LiveRun& run, std::optional<std::size_t> step, const Message& progress) {
  {
    std::lock_guard lock(run.activities_mutex_);
    auto entry = std::ranges::find_if(run.activities_, [&](const ActivityEntry& e) { return same_step(e, step); });
    // Only the step's first entry gets the progress; a step without an entry stores nothing, yet
    // the observer is still called.
    if (entry != run.activities_.end()) entry->progress = progress;
  }
  run.notify();
}

std::vector<ActivityEntry> copy_step_rows(const LiveRun& run) {
  std::lock_guard lock(run.activities_mutex_);
  // Already in step order, since set_step_activity_entry sorts after each change.
  return run.activities_;
}

}  // namespace quarrytide
