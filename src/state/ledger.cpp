/*
 * Gives each ledger change its in-memory effect and works out when failed or owed copies are due
 * again. `apply_change` sends a change to the `Apply` visitor, which edits only the maps that
 * change concerns. A `StepEnded` on a check step reads the subsets that `SubsetChecked` and
 * `IssueDismissed` leave in `checks`, so the order in which changes are applied matters. The retry
 * functions read `last_steps`, `pending` and `lag`, double the wait with each failure up to a cap,
 * and return none instead of an instant that overflows.
 */
#include "state/ledger.hpp"

#include <algorithm>
#include <limits>

namespace quarrytide {

namespace {

bool is_success(RunStatus status) {
  return status == RunStatus::Succeeded || status == RunStatus::SucceededWithWarnings;
}

// Whether the check step's repository still has failed subsets.
bool has_failed_subsets(const Ledger& ledger, const StepKey& key) {
  const auto* check = std::get_if<CheckStep>(&key);
  if (!check) return false;
  auto found = ledger.checks.find(check->repository);
  return found != ledger.checks.end() && !found->second.failed.empty();
}

struct Apply {
  Ledger& ledger;

  void operator()(const StepEnded& change) const {
    LastStep& entry = ledger.last_steps[change.key];
    entry.by = change.by;
    if (is_success(change.status)) {
      // A check that passes while failed subsets of its repository remain is no success.
      if (has_failed_subsets(ledger, change.key)) {
        // Only the attempt and its note change; last_ok, ok_started, failures, last_error,
        // warnings and cancelled keep their values.
        entry.last_attempt = change.ended;
        entry.note = change.result;
        return;
      }
      entry.ok_started = change.started;
    }
    entry.last_attempt = change.ended;
    // Any status other than Cancelled clears the flag, including a failure.
    entry.cancelled = change.status == RunStatus::Cancelled;
    if (is_success(change.status)) {
      entry.last_ok = change.ended;
      entry.failures = 0;
      entry.last_error.reset();
      entry.warnings.clear();
      entry.note = change.result;
    } else if (change.status == RunStatus::Failed) {
      // Stops at the largest value rather than wrapping to 0, which `ledger_retry_time` would read
      // as no failure.
      if (entry.failures < std::numeric_limits<std::uint32_t>::max()) entry.failures += 1;
      entry.last_error = change.result;
    }
  }

  // Replaces the whole list, creating the entry if it is absent.
  void operator()(const StepWarnings& change) const { ledger.last_steps[change.key].warnings = change.warnings; }

  void operator()(const IssueDismissed& change) const {
    // Clearing the failed subsets lets the next passing check count as a success in `StepEnded`;
    // owed subsets stay.
    if (const auto* check = std::get_if<CheckStep>(&change.key)) ledger.checks[check->repository].failed.clear();
    LastStep& entry = ledger.last_steps[change.key];
    entry.failures = 0;
    entry.last_error.reset();
    entry.cancelled = false;
    entry.warnings.clear();
  }

  void operator()(const StepsScheduled& change) const {
    // try_emplace keeps the earlier start of a key that is already scheduled.
    for (const auto& key : change.keys) ledger.scheduled.try_emplace(key, change.at);
  }

  void operator()(const StepUnscheduled& change) const { ledger.scheduled.erase(change.key); }

  void operator()(const CopiesPending& change) const {
    for (const auto& target : change.targets) ledger.pending.emplace(change.collection, target);
  }

  void operator()(const CopyNotPending& change) const { ledger.pending.erase({change.collection, change.target}); }

  void operator()(const RepositoryMissing& change) const {
    if (change.missing) {
      ledger.missing.insert(change.repository);
    } else {
      ledger.missing.erase(change.repository);
    }
  }

  void operator()(const NewestSnapshot& change) const {
    // A newest snapshot shows the repository exists, so it is no longer marked missing.
    ledger.missing.erase(change.repository);
    ledger.latest[change.repository] = change.at;
  }

  void operator()(const LagMeasured& change) const {
    CopyPair pair{change.collection, change.target};
    std::optional<Timestamp> behind_since = change.behind_since;
    // A measure taken without a listing keeps the stored behind_since, and `listed` false makes
    // `ledger_retry_time` ignore it.
    if (change.unlisted) {
      auto found = ledger.lag.find(pair);
      if (found != ledger.lag.end() && found->second.behind_since) behind_since = found->second.behind_since;
    }
    ledger.lag[pair] = Lag{behind_since, change.checked_at, !change.unlisted};
  }

  void operator()(const CheckSubsets& change) const {
    Checks& checks = ledger.checks[change.repository];
    const std::uint32_t count = change.subsets;
    // Subsets beyond the new count are dropped: if the count falls from 5 to 3, owed {2,4} becomes
    // {2}.
    std::erase_if(checks.owed, [&](std::uint32_t subset) { return subset > count; });
    std::erase_if(checks.failed, [&](std::uint32_t subset) { return subset > count; });
    if (!checks.owed.empty()) {
      // Owed subsets go first, lowest number first, and do not advance the rotation.
      checks.taken = *checks.owed.begin();
      checks.owed.erase(checks.owed.begin());
      return;
    }
    // Example with count 3: next 0 takes 1 and sets next 2; next 3 takes 3 and wraps next to 1; a
    // stale next of 5 restarts at 1.
    const std::uint32_t subset = checks.next >= 1 && checks.next <= count ? checks.next : 1;
    checks.taken = subset;
    checks.next = subset < count ? subset + 1 : 1;
  }

  void operator()(const SubsetChecked& change) const {
    Checks& checks = ledger.checks[change.repository];
    switch (change.outcome) {
      case SubsetOutcome::CheckPassed:
        checks.owed.erase(change.subset);
        checks.failed.erase(change.subset);
        break;
      case SubsetOutcome::CheckFailed:
        checks.owed.insert(change.subset);
        checks.failed.insert(change.subset);
        break;
      // Owed but not failed, so `has_failed_subsets` does not block the step's success.
      case SubsetOutcome::CheckOwed:
        checks.owed.insert(change.subset);
        break;
    }
  }

  void operator()(const SnapshotsDropped& change) const {
    auto& list = ledger.dropped[{change.collection, change.target}];
    list.insert(list.end(), change.snapshots.begin(), change.snapshots.end());
    if (change.since) {
      // Entries older than `since` are removed; the sort and unique then merge repeated reports of
      // the same id and time.
      std::erase_if(list, [&](const DroppedSnapshot& dropped) { return dropped.second < *change.since; });
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
};

}  // namespace

namespace {
constexpr std::int64_t first_retry_seconds = 300;
constexpr std::int64_t longest_retry_seconds = 21'600;
}  // namespace

// The instant plus whole seconds, or none when it leaves the range of instants.
std::optional<Timestamp> add_seconds(Timestamp instant, std::int64_t seconds) {
  std::int64_t sum = 0;
  // Checked addition returns none instead of wrapping past the int64 range.
  if (__builtin_add_overflow(instant.seconds, seconds, &sum)) return std::nullopt;
  return Timestamp::normalised(sum, instant.nanoseconds);
}

std::int64_t retry_delay_seconds(std::uint32_t failures) {
  // No failure yet waits as one does.
  if (failures == 0) failures = 1;
  // Example: 1 failure waits 300 s, 3 wait 1200 s, 8 would wait 38400 s and are capped at 21600 s;
  // from 32 failures on, a fixed factor avoids a shift past 63 bits, and 300 times it still fits
  // in int64.
  const std::int64_t factor =
      failures < 32 ? std::int64_t{1} << (failures - 1) : std::int64_t{std::numeric_limits<std::int32_t>::max()};
  return std::min(first_retry_seconds * factor, longest_retry_seconds);
}

void apply_change(Ledger& ledger, const LedgerChange& change) { std::visit(Apply{ledger}, change); }

std::optional<Timestamp> ledger_retry_time(const Ledger& ledger, const std::string& collection,
                                           const std::string& target, Timestamp now) {
  // A pair that has never run reads as an entry with zero failures.
  static const LastStep empty_entry;
  auto found = ledger.last_steps.find(CopyStep{collection, target});
  const LastStep& entry = found != ledger.last_steps.end() ? found->second : empty_entry;
  const CopyPair pair{collection, target};
  if (entry.failures == 0) {
    // An owed copy is due now unless its last run was cancelled.
    if (ledger.pending.contains(pair)) return entry.cancelled ? std::nullopt : std::optional<Timestamp>(now);
    auto lag = ledger.lag.find(pair);
    const bool behind = lag != ledger.lag.end() && lag->second.listed && lag->second.behind_since;
    return behind && !entry.cancelled ? std::optional<Timestamp>(now) : std::nullopt;
  }
  // Failures without a recorded attempt give no time.
  if (!entry.last_attempt) return std::nullopt;
  return add_seconds(*entry.last_attempt, retry_delay_seconds(entry.failures));
}

std::vector<Timestamp> ledger_retry_times(const Ledger& ledger) {
  std::vector<Timestamp> times;
  for (const auto& [key, entry] : ledger.last_steps) {
    // Only a first failure of a scheduled run adds an instant.
    if (entry.failures != 1 || !entry.last_attempt || !entry.by || !entry.by->scheduled) continue;
    if (auto at = add_seconds(*entry.last_attempt, first_retry_seconds)) times.push_back(*at);
  }
  return times;
}

std::vector<StepKey> step_keys_of(const LedgerChange& change) {
  return std::visit(
      [](const auto& kind) -> std::vector<StepKey> {
        using Kind = std::decay_t<decltype(kind)>;
        // StepsScheduled names several keys, any other change with a `key` member names one, and
        // the rest name none.
        if constexpr (std::is_same_v<Kind, StepsScheduled>) {
          return kind.keys;
        } else if constexpr (requires { kind.key; }) {
          return {kind.key};
        } else {
          return {};
        }
      },
      change);
}

}  // namespace quarrytide
