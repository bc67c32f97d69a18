// The ledger: the store's record of how every collection's repeated work went (each step's last
// end, success, failures and warnings; each repository's check rotation, newest snapshot and
// whether it is missing; each copy target's lag, owed copies and dropped snapshots; and when each
// scheduled step's schedule started to count). This header holds the in-memory form, the changes
// and their pure effect; ledger_document.hpp its stored text; ledger_store.hpp its reads and
// writes. All maps are ordered by byte order of their texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "runs/run_result.hpp"
#include "runs/run_vocabulary.hpp"

namespace quarrytide {

struct SnapshotStep {
  std::string collection;
  friend auto operator<=>(const SnapshotStep&, const SnapshotStep&) = default;
};
struct CopyStep {
  std::string collection;
  std::string target;
  friend auto operator<=>(const CopyStep&, const CopyStep&) = default;
};
struct ForgetStep {
  std::string collection;
  std::string repository;
  friend auto operator<=>(const ForgetStep&, const ForgetStep&) = default;
};
struct PruneStep {
  std::string repository;
  friend auto operator<=>(const PruneStep&, const PruneStep&) = default;
};
struct CheckStep {
  std::string repository;
  friend auto operator<=>(const CheckStep&, const CheckStep&) = default;
};

// The key of one step in the ledger; ordered by variant, then by its texts.
using StepKey = std::variant<SnapshotStep, CopyStep, ForgetStep, PruneStep, CheckStep>;

// A collection and one of its copy targets.
using CopyPair = std::pair<std::string, std::string>;

// The run and step whose end was recorded.
struct RunStep {
  std::string collection;
  std::int64_t run = 0;
  std::optional<std::uint64_t> step;
  bool scheduled = false;
  friend bool operator==(const RunStep&, const RunStep&) = default;
};

struct LastStep {
  std::optional<Timestamp> last_ok;
  std::optional<Timestamp> last_attempt;
  std::uint32_t failures = 0;
  std::optional<ResultRecord> last_error;
  std::optional<ResultRecord> note;
  bool cancelled = false;
  std::optional<Timestamp> ok_started;
  std::vector<ResultRecord> warnings;
  std::optional<RunStep> by;
  friend bool operator==(const LastStep&, const LastStep&) = default;
};

struct Checks {
  std::uint32_t next = 0;  // counted from 1; 0 before the first choice
  std::uint32_t taken = 0;
  std::set<std::uint32_t> owed;
  std::set<std::uint32_t> failed;
  friend bool operator==(const Checks&, const Checks&) = default;
};

struct Lag {
  std::optional<Timestamp> behind_since;
  Timestamp checked_at;
  bool listed = false;
  friend bool operator==(const Lag&, const Lag&) = default;
};

// A snapshot that a forget removed from a copy target: its id and time.
using DroppedSnapshot = std::pair<std::string, Timestamp>;

struct Ledger {
  std::map<StepKey, LastStep> last_steps;
  std::map<std::string, Checks> checks;
  std::map<CopyPair, Lag> lag;
  std::set<CopyPair> pending;
  std::map<std::string, Timestamp> latest;
  std::map<StepKey, Timestamp> scheduled;
  std::map<CopyPair, std::vector<DroppedSnapshot>> dropped;
  std::set<std::string> missing;
  friend bool operator==(const Ledger&, const Ledger&) = default;
};

// The changes.

struct StepEnded {
  std::optional<RunStep> by;
  StepKey key;
  ResultRecord result;
  RunStatus status = RunStatus::Succeeded;
  Timestamp started;
  Timestamp ended;
};
struct StepWarnings {
  StepKey key;
  std::vector<ResultRecord> warnings;
};
struct IssueDismissed {
  StepKey key;
};
struct StepsScheduled {
  std::vector<StepKey> keys;
  Timestamp at;
};
struct StepUnscheduled {
  StepKey key;
};
struct CopiesPending {
  std::string collection;
  std::vector<std::string> targets;
};
struct CopyNotPending {
  std::string collection;
  std::string target;
};
struct RepositoryMissing {
  std::string repository;
  bool missing = false;
};
struct NewestSnapshot {
  std::string repository;
  Timestamp at;
};
struct LagMeasured {
  std::string collection;
  std::string target;
  bool unlisted = false;
  std::optional<Timestamp> behind_since;
  Timestamp checked_at;
};
struct CheckSubsets {
  std::string repository;
  std::uint32_t subsets = 1;  // at least 1
};
enum class SubsetOutcome { CheckPassed, CheckFailed, CheckOwed };
struct SubsetChecked {
  std::string repository;
  std::uint32_t subset = 0;
  SubsetOutcome outcome = SubsetOutcome::CheckPassed;
};
struct SnapshotsDropped {
  std::string collection;
  std::string target;
  std::optional<Timestamp> since;
  std::vector<DroppedSnapshot> snapshots;
};

using LedgerChange = std::variant<StepEnded, StepWarnings, IssueDismissed, StepsScheduled, StepUnscheduled,
                                  CopiesPending, CopyNotPending, RepositoryMissing, NewestSnapshot, LagMeasured,
                                  CheckSubsets, SubsetChecked, SnapshotsDropped>;

// Applies one change to a ledger in memory. Pure; cannot fail.
void apply_change(Ledger& ledger, const LedgerChange& change);

// When the copy of `collection` to `target` is due; none when it is not. Failed copies wait
// min(300 s × 2^(failures − 1), 21600 s) after their last attempt.
[[nodiscard]] std::optional<Timestamp> ledger_retry_time(const Ledger& ledger, const std::string& collection,
                                           const std::string& target, Timestamp now);

// The instants at which a step's first failure of a scheduled run starts to count: for every
// step with exactly one failure, a last attempt and a scheduled `by`, its last attempt + 300 s.
std::vector<Timestamp> ledger_retry_times(const Ledger& ledger);

// The back-off after failures, in whole seconds: min(300 × 2^(failures − 1), 21600), the factor
// 2^31 − 1 from 32 failures on.
std::int64_t retry_delay_seconds(std::uint32_t failures);

// The instant plus whole seconds, or none when it leaves the range of instants.
[[nodiscard]] std::optional<Timestamp> add_seconds(Timestamp instant, std::int64_t seconds);

// The step keys that a change names (for checking that each can be written).
std::vector<StepKey> step_keys_of(const LedgerChange& change);

}  // namespace quarrytide
