/*
 * Runs a command's prepared entries one at a time, and only when their results are asked for.
 * `next` takes entries from the front of `entries_` until one of them has queued results in
 * `pending_`, then hands those results out in order. A failed entry queues its error. An own run
 * looks up its collection in the configuration and goes through `execute_request`. A joined run
 * waits in `join_run` for the other process. After each entry, the board refresh hook, when set,
 * gets the entry's run key. The inflight set is shared with other sequences when the services
 * supply one.
 */
#include "cli/cli_runs.hpp"

#include <stop_token>

#include "base/process_signal.hpp"
#include "engine/run_entry.hpp"
#include "engine/run_join.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "profiles/selection_error.hpp"
#include "state/run_rows.hpp"
#include "state/state_error.hpp"

namespace quarrytide {

// Entries are moved into a deque so that `next` can pop them from the front. When the services
// give no shared inflight set, the sequence makes its own, and prunes and checks are then counted
// as taken only within this sequence.
CliRunSequence::CliRunSequence(std::vector<PreparedEntry> entries, StateStore store, CliRunServices services,
                               ProcessSignal& signal)
    : entries_(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end())),
      inflight_(services.inflight ? services.inflight : std::make_shared<InflightSet>()),
      store_(std::move(store)),
      services_(std::move(services)),
      signal_(signal) {}

// The loop keeps running entries until at least one result is queued, because one entry may add no
// result or several. None is returned only when both queues are empty, so each call after the last
// result keeps returning none.
std::optional<RunResult> CliRunSequence::next() {
  while (pending_.empty() && !entries_.empty()) {
    PreparedEntry entry = std::move(entries_.front());
    entries_.pop_front();
    run_entry(std::move(entry));
  }
  if (pending_.empty()) return std::nullopt;
  RunResult result = std::move(pending_.front());
  pending_.pop_front();
  return result;
}

// An own entry takes its key from its guard's record, and a joined entry from the other process's
// record. A failed entry never became a run and has no key.
std::optional<RunKey> entry_run_key(const PreparedEntry& entry) {
  if (const auto* own = std::get_if<PreparedEntry::Own>(&entry.value)) {
    return RunKey{own->guard.record.collection, own->guard.record.id};
  }
  if (const auto* other = std::get_if<PreparedEntry::Join>(&entry.value)) {
    return RunKey{other->record.collection, other->record.id};
  }
  return std::nullopt;
}

void CliRunSequence::run_entry(PreparedEntry entry) {
  // The key is read before the entry is taken apart, because the guard is moved away below. The
  // board refresh still gets the key after the run.
  const std::optional<RunKey> key = entry_run_key(entry);
  if (auto* failed = std::get_if<PreparedEntry::Failed>(&entry.value)) {
    pending_.push_back(run_result::Error{std::move(failed->error)});
  } else if (auto* own = std::get_if<PreparedEntry::Own>(&entry.value)) {
    execute_own(std::move(own->guard));
  } else {
    // With a configuration, a join stops waiting when the configuration's stop token asks it to.
    // Without one, it gets a default-constructed token, which can never request a stop.
    const std::stop_token stop =
        services_.configuration != nullptr ? services_.configuration->services->stop() : std::stop_token{};
    pending_.push_back(join_run(store_, std::get<PreparedEntry::Join>(entry.value).record, services_.registry.get(),
                                signal_, stop));
  }
  if (services_.refresh_board) services_.refresh_board(key);
}

void CliRunSequence::execute_own(RunGuard guard) {
  std::optional<Collection> collection;
  if (services_.configuration != nullptr) collection = find_collection(*services_.configuration, guard.record.collection);
  // Without a configuration, or with a collection the configuration does not hold, the run becomes
  // an error result. With a configuration, the text is the configuration's no-collection error;
  // without one, it is the bare collection name. The guard is handed to `drop_run_guard` before
  // the error is queued.
  if (!collection) {
    std::string text = services_.configuration != nullptr
                           ? to_text(no_collection_error(*services_.configuration, guard.record.collection))
                           : guard.record.collection;
    drop_run_guard(std::move(guard));
    pending_.push_back(run_result::Error{std::move(text)});
    return;
  }
  RequestResults results = execute_request(*services_.configuration, *collection, std::move(guard), *inflight_,
                                           services_.execute_step);
  // Once any own run reports its record as not kept, `lost_record_` stays set for the rest of the
  // sequence.
  if (!results.record_kept) lost_record_ = true;
  for (auto& result : results.results) pending_.push_back(std::move(result));
}

CliRunSequence run_cli_requests(std::vector<PreparedEntry> entries, StateStore store, CliRunServices services,
                                ProcessSignal& signal) {
  return CliRunSequence(std::move(entries), std::move(store), std::move(services), signal);
}

}  // namespace quarrytide
