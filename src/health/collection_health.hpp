// The health of a collection, computed on demand and never stored: its issues, the summary and
// status of each of its repositories, and one level. The evaluation reads the configuration, the
// ledger the caller loaded, the stored listings, the notified record, the runs active now and
// whether the sources are on the disk, and it tells when its answer next changes with time alone.
// Any thread may evaluate; the values returned are the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "engine/engine_error.hpp"
#include "health/step_schedule.hpp"
#include "profiles/collection.hpp"
#include "profiles/ignored_settings.hpp"
#include "state/ledger.hpp"
#include "state/notified.hpp"
#include "state/run_locks.hpp"

namespace quarrytide {

// The kinds in their stored order: the position is the kind's number, which the level masks
// use and which names the catalog texts and the JSON `kind`. Renumbering changes both.
enum class IssueKind : std::uint8_t {
  Unreadable = 0,
  CopyTargetUnusable = 1,
  PrunesOnForget = 2,
  SettingIgnored = 3,
  NoPassword = 4,
  SameRepository = 5,
  Failed = 6,
  CopyFailed = 7,
  Warned = 8,
  NeverBackedUp = 9,
  NoDiskAccess = 10,
  Missing = 11,
  Stale = 12,
  InvalidSchedule = 13,
  Undelivered = 14,
  CommaInSource = 15,
  InvalidCheckSubsets = 16,
  SourceUnusable = 17,
  CannotOpen = 18,
  NotifyUrl = 19,
};

// The kinds at warning and at failure, as bits of their numbers. `Missing` takes its level from
// whether the primary is missing, and `CannotOpen` from whether the primary cannot be opened;
// `Undelivered` has no level.
inline constexpr std::uint32_t warning_issue_mask = 0x8978c;
inline constexpr std::uint32_t failure_issue_mask = 0x32073;

// Since when an overdue repository is counted: a copy target's lag, or the primary's last backup.
struct StaleSince {
  enum class From : std::uint8_t { Behind, LastBackup };
  From from = From::LastBackup;
  Timestamp at;
  friend bool operator==(const StaleSince&, const StaleSince&) = default;
};

namespace issue {
struct Unreadable {
  std::string error;
};
struct CopyTargetUnusable {
  std::string target;
  bool broken = false;  // the target's profile exists but cannot be read
};
struct PrunesOnForget {
  std::string repo;
};
struct SettingIgnored {
  std::string repo;
  IgnoredSetting setting;
};
struct NoPassword {
  std::string repo;
};
struct SameRepository {
  std::string target;
  std::string primary;
};
// `retry_at`: a first failure of a scheduled run, tried again then.
struct Failed {
  StepKey step;
  ResultRecord error;
  std::optional<RunStep> by;
  std::optional<Timestamp> retry_at;
};
struct CopyFailed {
  StepKey step;
  ResultRecord error;
  std::optional<RunStep> by;
  std::optional<Timestamp> retry_at;
};
struct Warned {
  StepKey step;
  std::vector<ResultRecord> warnings;
  std::optional<RunStep> by;
};
struct NeverBackedUp {};
struct NoDiskAccess {
  std::string source;
};
struct Missing {
  std::string repo;
  bool primary = false;
};
struct Stale {
  std::string repo;
  StaleSince since;
};
struct InvalidSchedule {
  std::string error;
};
struct Undelivered {
  std::string error;
};
// A source path with a comma: rustic splits every snapshot path filter at commas, so that the
// source's snapshots are never selected (listed, forgotten, restored), without an error.
struct CommaInSource {
  std::string path;
};
// A `QUARRYTIDE_CHECK_SUBSETS` that is no number of subsets, percentage, size or `all`: every
// check of the repository fails on it.
struct InvalidCheckSubsets {
  std::string repo;
  std::string value;
};
// A source that is not there, or that cannot be read (`error` says why): the backup fails on it.
// Each evaluation looks at the sources on the disk, so that every view of the health names it.
struct SourceUnusable {
  std::string path;
  std::optional<std::string> error;
};
// A repository that is there but that rustic could not open at its last listing: `error` is
// rustic's report (its locations masked), `file` the repository's profile.
struct CannotOpen {
  std::string repo;
  bool primary = false;
  OpenFailure cause = OpenFailure::Other;
  std::string error;
  std::string file;
};
// A notification URL of the collection's profile that cannot be used (`unusable`), or whose
// reading dropped an option: its place in the list (from 1) and the library's reason.
struct NotifyUrl {
  std::string file;
  std::size_t index = 0;
  std::string reason;
  bool unusable = false;
};
}  // namespace issue

// One issue: the alternative's position is its `IssueKind`.
struct Issue {
  std::variant<issue::Unreadable, issue::CopyTargetUnusable, issue::PrunesOnForget, issue::SettingIgnored,
               issue::NoPassword, issue::SameRepository, issue::Failed, issue::CopyFailed, issue::Warned,
               issue::NeverBackedUp, issue::NoDiskAccess, issue::Missing, issue::Stale, issue::InvalidSchedule,
               issue::Undelivered, issue::CommaInSource, issue::InvalidCheckSubsets, issue::SourceUnusable,
               issue::CannotOpen, issue::NotifyUrl>
      value;
  IssueKind kind() const { return static_cast<IssueKind>(value.index()); }
};

// "unreadable", "copy-target-unusable", … "source-unusable", "cannot-open", "notify-url".
std::string_view issue_kind_name(IssueKind kind);

// The step of a `Failed`, `CopyFailed` or `Warned` issue; null for the other kinds.
const StepKey* issue_step_key(const Issue& issue);

// The issue's own level; none for `Undelivered`, which never changes a collection's level.
std::optional<HealthLevel> issue_level(const Issue& issue);

namespace repo_status {
struct Missing {
  bool primary = false;
};
struct CopyFailing {};
struct NotCreated {};
struct NotChecked {};
struct Stale {
  std::optional<Timestamp> behind_since;
};
struct NotBackedUp {};
struct Behind {
  Timestamp since;
};
struct InSync {};
struct Unknown {};  // only the placeholder of an unreadable profile
struct CannotOpen {
  bool primary = false;
};
}  // namespace repo_status

// A repository's status; the alternative's position is its stored order.
struct RepoStatus {
  std::variant<repo_status::Missing, repo_status::CopyFailing, repo_status::NotCreated, repo_status::NotChecked,
               repo_status::Stale, repo_status::NotBackedUp, repo_status::Behind, repo_status::InSync,
               repo_status::Unknown, repo_status::CannotOpen>
      value;
};

// "missing", "copy-failing", … "unknown", "cannot-open".
std::string_view repo_status_name(const RepoStatus& status);

// How a repository's last prune, check or copy went.
namespace step_state {
struct Failing {
  std::uint32_t failures = 0;
};
struct Done {
  Timestamp at;
};
struct Never {};
}  // namespace step_state
using StepState = std::variant<step_state::Failing, step_state::Done, step_state::Never>;

struct RepoSummary {
  std::optional<Timestamp> latest_snapshot;
  std::optional<Timestamp> stale_at;
  std::optional<StepSchedule> prune_schedule;
  std::optional<StepSchedule> check_schedule;
  std::optional<LastStep> prune;
  std::optional<LastStep> check;
  std::optional<LastStep> forget;
  std::optional<LastStep> copy;  // never for the primary
  std::optional<Lag> lag;        // never for the primary
  RepoStatus status{repo_status::Unknown{}};
  std::string name;
  std::optional<std::string> repository;  // the location with its password masked
  std::string check_subsets;
  std::optional<std::uint32_t> next_subset;
  StepState prune_state = step_state::Never{};
  StepState check_state = step_state::Never{};
  StepState copy_state = step_state::Never{};
  bool missing = false;
  std::optional<issue::CannotOpen> unopened;  // why its last listing could not open it
};

struct CollectionHealth {
  std::string title;
  HealthLevel level = HealthLevel::Success;
  std::vector<Issue> issues;  // failures first, each level in the order raised
  std::optional<Timestamp> last_backup;
  std::optional<StepSchedule> backup_schedule;
  std::optional<LastStep> backup_step;
  RepoSummary primary;
  std::vector<RepoSummary> targets;
  std::vector<ActiveRun> running;
  // When the health reads differently with no new data: a schedule falls due, a repository turns
  // overdue or a first scheduled failure starts to count. None while nothing will.
  std::optional<Timestamp> changes_at;
};

// The collection's health against a loaded ledger at `now`. Never fails: a state-store read
// that fails counts as absent data.
CollectionHealth evaluate_collection_health(const Configuration& configuration, const Collection& collection,
                                            const Ledger& ledger, Timestamp now);

// Adds issues found elsewhere to the health: the failures first, the level raised to the highest.
void add_collection_issues(CollectionHealth& health, std::vector<Issue> more);

}  // namespace quarrytide
