// `EngineError`, the run engine's error: why a selection, a plan or a step cannot go on, in
// thirty variants whose order is their number. Each variant's text is one catalog message
// (`engine-error-…`; `Blocked` uses `blocked-…`); only `UnlistedAfter`, `Unreachable` and
// `NotRestored` carry a cause, kept as the cause's text with its own causes. Beside it: the two
// request errors (`RequestError`) and the text of a copy target that cannot be used. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "profiles/selection_error.hpp"
#include "rustic/error.hpp"

namespace quarrytide {

// Why a run of a collection cannot be planned.
enum class Blocked : std::uint8_t {
  NoTargets = 0,       // the run needs copy targets and the collection has none
  PrimaryMissing = 1,  // the collection's primary repository is missing
};

// Why rustic cannot open a repository that is there: its password is not accepted, no password
// reaches it, this user may not read it, it cannot be reached, another program holds its lock, or
// rustic's own words for anything else.
enum class OpenFailure : std::uint8_t { WrongPassword, NoPassword, AccessDenied, Unreachable, Locked, Other };

// "wrong-password", "no-password", "access-denied", "unreachable", "locked", "other".
std::string_view open_failure_name(OpenFailure cause);

struct EngineError {
  using NoCollection = SelectionError::NoCollection;
  using NoCollections = SelectionError::NoCollections;
  struct NotASource { std::string path; };
  using NoRepository = SelectionError::NoRepository;
  using NotARepository = SelectionError::NotARepository;
  using ProfileUnusable = SelectionError::ProfileUnusable;
  using CopyTarget = SelectionError::CopyTarget;
  struct NotOfProfile { std::string name; std::string collection; };
  struct BackupOfRepository {};
  struct Blocked { quarrytide::Blocked blocked = quarrytide::Blocked::NoTargets; };
  struct NoSubset { std::string repo; };
  // `value` as written in `QUARRYTIDE_CHECK_SUBSETS`.
  struct NoSubsets { std::string value; };
  struct FromItself { std::string repo; };
  // Each source path with the reason it was not read.
  struct NotBackedUp { std::vector<std::pair<std::string, std::string>> sources; };
  struct Unexpected { std::string snapshot; std::vector<std::string> paths; std::set<std::string> expected; };
  struct UnlistedAfter { std::string cause; };
  struct Filtered { std::string snapshot; };
  // A new snapshot that the repository's listing did not show yet, without a filter to blame.
  struct NotListedYet { std::string snapshot; std::string repo; };
  // `missing`: the repository seems missing, so re-creating it is offered.
  struct PrimaryUnlisted { std::string repo; std::string error; bool missing = true; };
  struct NotRecreated { std::string repo; std::string from; Failure error; };
  struct FolderAway { std::string repo; std::string folder; };
  struct NotCopiedInto { std::string from; std::string repo; Failure error; };
  struct NotListed { std::string repo; };
  struct NotCopiedFrom { std::string repo; };
  struct Unavailable { std::string repo; std::string error; };
  struct Unreachable { std::string cause; };
  struct NotCopied { std::uint64_t failed = 0; std::uint64_t of = 0; Failure error; };
  struct NoSnapshotOfThem { std::string repo; };
  // The lists already joined by whoever raises it.
  struct Unreadable { std::string collection; std::string repos; std::string files; };
  struct NoMatchingSnapshot { std::string repo; };
  // Shows only its path; the reason is its cause.
  struct NotRestored { std::string path; std::string cause; };
  // A check reading that reads nothing or more than everything (subset 0, 0 of N, n past N, a
  // sample of 0 % or over 100 %, 0 bytes), refused before rustic runs.
  struct NoSuchReading { std::string repo; std::string reading; };
  // A forget with no source paths to select the collection's snapshots by.
  struct NoPathFilter { std::string repo; };
  // A restore folder or snapshot path that is not absolute.
  struct NotAbsolute { std::string path; };
  // A repository that is there but that rustic cannot open, and why; `file` is the profile's and
  // `error` rustic's own words.
  struct CannotOpen { std::string repo; std::string file; OpenFailure cause = OpenFailure::Other; std::string error; };
  // A repository to re-create whose listing failed although it is not known to be missing.
  struct NotCreatable { std::string repo; std::string error; };

  std::variant<NoCollection, NoCollections, NotASource, NoRepository, NotARepository, NotOfProfile,
               BackupOfRepository, Blocked, NoSubset, NoSubsets, FromItself, NotBackedUp, Unexpected,
               UnlistedAfter, Filtered, PrimaryUnlisted, NotRecreated, FolderAway, NotCopiedInto, NotListed,
               NotCopiedFrom, Unavailable, Unreachable, NotCopied, NoSnapshotOfThem, Unreadable,
               NoMatchingSnapshot, NotRestored, NoSuchReading, NoPathFilter, NotAbsolute, ProfileUnusable,
               NotListedYet, CopyTarget, CannotOpen, NotCreatable>
      reason;

  template <typename T>
  const T* get() const { return std::get_if<T>(&reason); }
};

// The same variant of the engine's error.
EngineError from_selection_error(SelectionError error);

std::string describe_blocked(Blocked blocked);

// The error's own text in the current language (its display form), without its cause.
std::string describe_engine_error(const EngineError& error);

// The cause's text, for the three variants that have one.
std::optional<std::string> engine_error_cause(const EngineError& error);

// The text followed by the cause after ": " (the alternate form that step results carry).
std::string to_long_text(const EngineError& error);
// The same, for an error built in place: engine_text({EngineError::NotBackedUp{...}}).
inline std::string engine_text(const EngineError& error) { return to_long_text(error); }

// The diagnostic form: the variant's name and its fields by name.
std::string debug_engine_error(const EngineError& error);

// A text that is not a step key, or a restore time that cannot be read (`source` is the time
// reader's error text; the message shows only `time`).
struct RequestError {
  struct NotAStep { std::string step; };
  struct NoTime { std::string time; std::string source; };
  std::variant<NotAStep, NoTime> reason;
};

std::string describe_request_error(const RequestError& error);

// A copy target that a collection names and that cannot be used: `broken` when a profile of that
// name exists but cannot be read, unset when there is no such profile.
struct UnusableTarget {
  std::string target;
  bool broken = false;
};

std::string describe_unusable_target(const UnusableTarget& target);

}  // namespace quarrytide
