/*
 * Builds the rows of a collection's run table. collect_live_entries gathers what is happening now
 * from the store and the run registry, with step rows only for runs this process owns.
 * build_run_rows combines the stored RunRecords with those entries into RunRows: status text, row
 * class, durations, working or waiting start times and each step's activity. sort_run_rows then
 * puts queued rows first and newer ids before older.
 */
#include "ui/run_table_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/control_text.hpp"
#include "base/i18n.hpp"
#include "base/time_text.hpp"
#include "engine/live_run.hpp"
#include "engine/run_registry.hpp"
#include "engine/run_words.hpp"
#include "engine/step_rows.hpp"
#include "runs/board_text.hpp"
#include "state/run_locks.hpp"
#include "state/run_text.hpp"

namespace quarrytide {

namespace {

// Example: 0.125 becomes 12.5, rounds to 13. None, NaN and anything that rounds to 0 or below give
// 0, and huge values are clamped to the uint32 maximum.
std::uint32_t percent_of(std::optional<double> fraction) {
  if (!fraction || std::isnan(*fraction)) return 0;
  const double percent = std::round(*fraction * 100.0);  // halves away from zero
  if (percent <= 0) return 0;
  if (percent >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(percent);
}

bool waits_for_holders(const LiveStepItem& item) {
  return item.activity && std::holds_alternative<run_activity::WaitingFor>(*item.activity);
}

// The results at the worst level, the run's own first, joined by "; "; none without results.
std::optional<std::string> outcome_text(const RunRecord& run) {
  std::vector<const ResultRecord*> results;
  for (const auto& result : run.results) results.push_back(&result);
  for (const auto& step : run.steps) {
    for (const auto& result : step.results) results.push_back(&result);
  }
  // Returning nothing lets run_state fall back to the plain status word.
  if (results.empty()) return std::nullopt;
  ResultLevel worst = ResultLevel::Success;
  // The worst level starts at Success and rises with the enum's order. The run's own results come
  // first, then each step's in order.
  for (const auto* result : results) worst = std::max(worst, result->level);
  std::string text;
  for (const auto* result : results) {
    if (result->level != worst) continue;
    if (!text.empty()) text += "; ";
    // The subject is written only when it names something other than the run's scope.
    if (!result->subject || result->subject == run.scope) {
      text += result->text;
    } else {
      text += *result->subject + ": " + result->text;
    }
  }
  return text;
}

struct State {
  const char* row_class;
  std::string text;
};

State run_state(const RunRecord& run, const LiveEntry* live) {
  const auto outcome = [&](const char* key) { return outcome_text(run).value_or(message_text(key)); };
  switch (run.status) {
    case RunStatus::Queued:
      return {"running", message_text("label-waiting-for-the-running")};
    case RunStatus::Running: {
      // A run stored as running that has no live entry is shown as left behind, with a warning
      // class.
      if (live == nullptr) return {"warning", message_text("label-left")};
      for (std::size_t i = 0; i < run.steps.size(); ++i) {
        if (run.steps[i].status == RunStatus::Running) {
          // Steps are numbered from 1, so the third step running reads "3. <label>".
          return {"running", std::to_string(i + 1) + ". " + stored_label_text(run.steps[i].label, run.steps[i].words)};
        }
      }
      // With no step running, the row has the running class but no text.
      return {"running", {}};
    }
    case RunStatus::Succeeded:
      return {"success", outcome("status-succeeded")};
    case RunStatus::SucceededWithWarnings:
      return {"warning", outcome("status-succeeded-with-warnings")};
    case RunStatus::Failed:
      return {"failure", outcome("status-failed")};
    case RunStatus::Skipped:
      return {"success", outcome("status-skipped")};
    case RunStatus::Cancelled:
      return {"warning", message_text("status-cancelled")};
    case RunStatus::Interrupted:
      // Interrupted falls through to the return below, which also covers any status value not
      // listed.
      break;
  }
  return {"warning", message_text("status-interrupted")};
}

// Only seconds move; the nanoseconds are kept, and a negative count moves the time back.
Timestamp plus_seconds(Timestamp at, std::int64_t seconds) { return Timestamp{at.seconds + seconds, at.nanoseconds}; }

}  // namespace

std::vector<LiveEntry> collect_live_entries(const StateStore& store, const RunRegistry& registry,
                                            std::string_view collection) {
  const auto own = find_registered_run(registry, collection);
  std::vector<LiveEntry> entries;
  for (const ActiveRun& active : collect_active_runs(store, registry, collection)) {
    LiveEntry entry{active.id, {}, active.in_use, active.waiting_for, active.cancelling, active.elsewhere,
                    active.trigger};
    // Runs elsewhere have no registered run in this process, so their entries keep empty items.
    if (!active.elsewhere) {
      auto run = std::ranges::find_if(own, [&](const auto& live) { return live->run_id() == active.id; });
      if (run != own.end()) {
        for (const ActivityEntry& row : copy_step_rows(**run)) {
          std::optional<std::string> doing;
          std::optional<std::string> repository;
          if (row.label) {
            doing = doing_label_text(*row.label);  // in the page's language
            repository = row.label->repository;
          }
          entry.items.push_back(LiveStepItem{row.step, row.activity, std::move(doing), std::move(repository),
                                             row.progress, row.since});
        }
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

StepActivity step_activity_view(const LiveEntry& run, const LiveStepItem* item) {
  StepActivity view;
  // Stopping is set even when there is no item, so every row with a live entry can show it.
  view.stopping = run.cancelling;
  if (item == nullptr) {
    if (run.elsewhere) {
      view.doing_text = message_text_with_args("label-elsewhere", {{"who", trigger_who_text(run.trigger)}});
    }
    return view;
  }
  view.step = item->step;
  // The current activity wins over the step's doing label.
  if (item->activity) {
    view.doing_text = describe_run_activity(*item->activity);
  } else if (item->doing) {
    view.doing_text = *item->doing;
  }
  if (item->progress) {
    const Message& p = *item->progress;
    view.detail = format_progress_text(StepProgress{.bytes_done = p.bytes_done,
                                                    .total_bytes = p.total_bytes,
                                                    .seconds_remaining = p.seconds_remaining,
                                                    .percent_done = p.percent_done});
    view.progress = percent_of(p.percent_done);
  }
  return view;
}

std::vector<RunRow> build_run_rows(const StateStore& store, std::string_view collection, std::string_view family,
                                   const std::vector<RunRecord>& runs, const std::vector<LiveEntry>& live) {
  std::vector<RunRow> rows;
  for (const RunRecord& run : runs) {
    // A queued run appears only while is_resource_locked holds for it in the store.
    if (run.status == RunStatus::Queued && !is_resource_locked(store, run)) continue;
    auto found = std::ranges::find_if(live, [&](const LiveEntry& entry) { return entry.id == run.id; });
    const LiveEntry* entry = found == live.end() ? nullptr : &*found;

    // The waited seconds of all steps are summed and taken off the duration and both start times.
    std::uint64_t waited = 0;
    for (const auto& step : run.steps) waited += step.waited;
    State state = run_state(run, entry);

    RunRow row;
    row.collection = std::string(collection);
    row.collection_text = std::string(family);
    row.label = upper_case_first(stored_label_text(run.label, run.words));
    const bool finished = run.status != RunStatus::Queued && run.status != RunStatus::Running;
    if (finished) row.duration = format_working_span(run.started, run.finished, waited);
    if (waited != 0) row.waited = format_seconds_span(waited);
    row.status_text = std::move(state.text);
    row.row_class = state.row_class;
    if (entry != nullptr) {
      // An entry with no step items still gets one view, built without an item, so stopping and
      // elsewhere are shown.
      if (entry->items.empty()) {
        row.live.push_back(step_activity_view(*entry, nullptr));
      } else {
        for (const auto& item : entry->items) row.live.push_back(step_activity_view(*entry, &item));
      }
      row.holding = entry->holding;
      row.waiting_for = entry->waiting_for;
      // The sum is clamped into the int64 range before it is used as a signed shift.
      const auto waited_seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(
          waited, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
      // When every step waits, waiting_since is the earliest wait start minus the time already
      // waited. Otherwise working_since is the start plus that time: started at 10:00:00 with 120
      // waited gives 10:02:00.
      if (!entry->items.empty() && std::ranges::all_of(entry->items, waits_for_holders)) {
        Timestamp earliest = entry->items.front().since;
        for (const auto& item : entry->items) earliest = std::min(earliest, item.since);
        row.waiting_since = plus_seconds(earliest, -waited_seconds);
      } else {
        row.working_since = plus_seconds(run.started, waited_seconds);
      }
    }
    row.started = RunStartTime{run.started, run.status == RunStatus::Queued};
    row.trigger = run.trigger;
    row.id = run.id;
    row.kind = run.kind;
    row.scope = run.scope;
    row.queued = run.status == RunStatus::Queued;
    // Queued runs can always be cancelled. Live ones can be cancelled only when they run here and
    // are not already stopping.
    row.can_cancel = row.queued || (entry != nullptr && !entry->elsewhere && !entry->cancelling);
    rows.push_back(std::move(row));
  }
  return rows;
}

const StepActivity* running_progress(const RunRow& row) {
  if (row.live.empty()) return nullptr;
  auto measured = std::ranges::find_if(row.live, [](const StepActivity& item) { return item.progress.has_value(); });
  // The first view with a measured percentage is preferred, else the first view.
  return measured != row.live.end() ? &*measured : &row.live.front();
}

std::string format_working_span(std::optional<Timestamp> start, std::optional<Timestamp> finish,
                                std::uint64_t waited) {
  if (!start || !finish) return {};
  // One second is borrowed when the nanoseconds go backwards: 10.9 s to 15.2 s gives 4 whole
  // seconds.
  const std::int64_t whole = finish->seconds - start->seconds - (finish->nanoseconds < start->nanoseconds ? 1 : 0);
  const std::uint64_t seconds = whole > 0 ? static_cast<std::uint64_t>(whole) : 0;
  // Waiting is taken off and the result is never below 1: 4 seconds with 1 waited gives 3, and a
  // negative or fully waited span shows 1.
  return format_seconds_span(std::max<std::uint64_t>(seconds > waited ? seconds - waited : 0, 1));
}

bool run_row_before(const RunRow& a, const RunRow& b) {
  if (a.queued != b.queued) return a.queued;
  // Within the same queued group the higher id comes first.
  return a.id > b.id;
}

// The sort is stable, so rows that compare equal keep their input order.
void sort_run_rows(std::vector<RunRow>& rows) { std::ranges::stable_sort(rows, run_row_before); }

}  // namespace quarrytide
