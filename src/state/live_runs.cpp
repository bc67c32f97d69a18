/*
 * Lists the runs that have a step running now. `live_running_runs` takes the keys of the
 * unfinished table and fetches each run's text from the runs table in one read transaction. It
 * turns the texts into records through `UnfinishedRunCache`, then keeps only runs with a running
 * step for which `is_resource_locked` holds. `runs_waiting_for` and `runs_using` narrow that list
 * to a label held by the running step.
 */
#include "state/live_runs.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/try.hpp"
#include "state/run_locks.hpp"
#include "state/state_caches.hpp"
#include "state/tables.hpp"

namespace quarrytide {

// The entries are rebuilt from `rows` on each call, so runs no longer listed drop out of the
// cache. A key whose text is unchanged reuses its shared record; a new or changed text is parsed
// and counted.
std::vector<std::shared_ptr<const RunRecord>> UnfinishedRunCache::records_of(
    std::vector<std::pair<RunKey, std::string>> rows) {
  std::lock_guard lock(mutex_);
  std::map<RunKey, Entry> kept;
  std::vector<std::shared_ptr<const RunRecord>> records;
  for (auto& [key, text] : rows) {
    Entry entry;
    if (auto held = entries_.find(key); held != entries_.end() && held->second.text == text) {
      entry = std::move(held->second);
    } else {
      auto parsed = parse_run_record(text);
      ++parses_;
      entry.text = std::move(text);
      // A text that fails to parse is kept with a null record, so it is not parsed again until its
      // text changes; it never appears in the result.
      if (parsed) entry.record = std::make_shared<const RunRecord>(std::move(*parsed));
    }
    if (entry.record) records.push_back(entry.record);
    kept.insert_or_assign(std::move(key), std::move(entry));
  }
  entries_ = std::move(kept);
  return records;
}

std::uint64_t UnfinishedRunCache::parses() const {
  std::lock_guard lock(mutex_);
  return parses_;
}

// Returns the first step whose status is `Running`, or nullptr when there is none.
const StepRecord* running_step(const RunRecord& record) {
  auto found = std::ranges::find(record.steps, RunStatus::Running, &StepRecord::status);
  return found == record.steps.end() ? nullptr : &*found;
}

std::vector<std::shared_ptr<const RunRecord>> live_running_runs(const StateStore& store) {
  auto rows = read_state(store, [&](ReadTransaction& transaction)
                                    -> std::expected<std::vector<std::pair<RunKey, std::string>>, StoreError> {
    std::vector<RunKey> keys;
    {
      auto unfinished = QT_TRY(open_unfinished_table(transaction));
      // All keys are collected first, and the unfinished table's handle leaves scope before the
      // runs table is opened.
      for (auto& row : QT_TRY(unfinished.rows())) keys.push_back(std::move(row.first));
    }
    auto runs = QT_TRY(open_runs_table(transaction));
    std::vector<std::pair<RunKey, std::string>> texts;
    for (auto& key : keys) {
      // A key with no row in the runs table is skipped.
      if (auto text = QT_TRY(runs.get(key))) texts.emplace_back(std::move(key), std::move(*text));
    }
    return texts;
  });
  // A store error gives an empty list rather than an error.
  if (!rows) return {};
  auto records = store.caches->unfinished.records_of(std::move(*rows));
  // Drops a record that has no running step or for which `is_resource_locked` is false.
  std::erase_if(records, [&](const std::shared_ptr<const RunRecord>& record) {
    return running_step(*record) == nullptr || !is_resource_locked(store, *record);
  });
  return records;
}

bool running_step_waits_for(const RunRecord& run, std::string_view label) {
  const StepRecord* step = running_step(run);
  // An exact comparison with the running step's `waiting_for`.
  return step != nullptr && step->holds.waiting_for == label;
}

bool running_step_uses(const RunRecord& run, std::string_view label) {
  const StepRecord* step = running_step(run);
  return step != nullptr && std::ranges::find(step->holds.in_use, label) != step->holds.in_use.end();
}

namespace {

// Copies each matching record out of its shared pointer.
std::vector<RunRecord> live_runs_matching(const StateStore& store, std::string_view label,
                                          bool (*matches)(const RunRecord&, std::string_view)) {
  std::vector<RunRecord> matching;
  for (const auto& run : live_running_runs(store)) {
    if (matches(*run, label)) matching.push_back(*run);
  }
  return matching;
}

}  // namespace

std::vector<RunRecord> runs_waiting_for(const StateStore& store, std::string_view label) {
  return live_runs_matching(store, label, running_step_waits_for);
}

std::vector<RunRecord> runs_using(const StateStore& store, std::string_view label) {
  return live_runs_matching(store, label, running_step_uses);
}

}  // namespace quarrytide
