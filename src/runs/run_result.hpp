// `RunResult`: one finding of a step or of a run, in forty-eight kinds, and its stored JSON
// form. The kinds' order is fixed (the level rule is stated over the positions), and kind
// names, field names and value types are a stored format: run records keep them. Results are
// plain values; every function here is pure apart from the emitter, which writes log records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/log_sink.hpp"
#include "runs/run_vocabulary.hpp"

namespace quarrytide {

// Sizes that rustic printed after a prune, as it wrote them.
struct Freed {
  std::string removed;
  std::string remaining;
  std::string unused;
  bool operator==(const Freed&) const = default;
};

// The next scheduled run: its label and time.
struct NextRun {
  std::string label;
  Timestamp time;
  bool operator==(const NextRun&) const = default;
};

// Counts of files of a restore dry run.
struct RestoreCounts {
  std::uint64_t create = 0;
  std::uint64_t replace = 0;
  std::uint64_t keep = 0;
  std::uint64_t additional = 0;
  bool operator==(const RestoreCounts&) const = default;
};

struct RestorePlan {
  std::string path;
  std::optional<RestoreCounts> counts;  // none when rustic reported no counts
  std::vector<std::string> replaced;    // the first names of the files it would replace
  bool operator==(const RestorePlan&) const = default;
};

// An item that the last backup failed to read, with rustic's error.
struct UnreadItem {
  std::string path;
  std::string error;
  bool operator==(const UnreadItem&) const = default;
};

namespace run_result {
// Positions 0 to 25: successes.
struct BackedUp { std::string repo; std::vector<std::string> snapshots; bool new_repository = false; bool operator==(const BackedUp&) const = default; };
struct Copied { std::string target; std::uint64_t snapshots = 0; bool operator==(const Copied&) const = default; };
struct InSync { std::string target; bool operator==(const InSync&) const = default; };
// held: expired but kept until copied; shrunk: kept because the newest one is almost empty.
struct Forgot { std::string repo; std::uint64_t snapshots = 0; std::uint64_t held = 0; std::uint64_t shrunk = 0; bool operator==(const Forgot&) const = default; };
struct Pruned { std::string repo; std::optional<Freed> freed; bool operator==(const Pruned&) const = default; };
struct Verified { std::string repo; CheckReading reading; bool operator==(const Verified&) const = default; };
struct WouldBackUp { std::string repo; std::uint64_t files = 0; std::uint64_t bytes = 0; bool operator==(const WouldBackUp&) const = default; };
struct WouldCopy { std::string target; std::uint64_t snapshots = 0; bool create = false; bool operator==(const WouldCopy&) const = default; };
struct WouldForget { std::string repo; std::uint64_t snapshots = 0; bool operator==(const WouldForget&) const = default; };
struct WouldPrune { std::string repo; std::optional<Freed> freed; bool operator==(const WouldPrune&) const = default; };
struct WouldCheck { std::string repo; CheckReading reading; bool operator==(const WouldCheck&) const = default; };
struct WouldRecreate { std::string repo; bool operator==(const WouldRecreate&) const = default; };
struct WouldCreatePrimary { std::string repo; bool operator==(const WouldCreatePrimary&) const = default; };
// What would run: the request's label, "backup collection".
struct WouldRun { std::string run; bool operator==(const WouldRun&) const = default; };
struct NothingDue { std::optional<NextRun> next; bool operator==(const NothingDue&) const = default; };
struct PrimaryCreated { std::string repo; std::string from; bool operator==(const PrimaryCreated&) const = default; };
struct Recreated { std::string repo; std::string from; std::uint64_t snapshots = 0; bool operator==(const Recreated&) const = default; };
struct TargetRecreated { std::string target; bool operator==(const TargetRecreated&) const = default; };
struct PrimaryRecreatedEmpty { std::string repo; bool operator==(const PrimaryRecreatedEmpty&) const = default; };
struct Listable { std::string repo; bool operator==(const Listable&) const = default; };
struct TestRestored { std::string repo; std::string snapshot; std::uint64_t bytes = 0; std::vector<RestorePlan> plans; bool operator==(const TestRestored&) const = default; };
// to: the folder restored into; none for a restore in place. replace: how many files that were
// there it wrote over (none when rustic reported no counts); replaced: the first of their names.
struct Restored { std::string path; std::string repo; std::string snapshot; Timestamp time; std::optional<std::string> to; std::optional<std::uint64_t> replace; std::vector<std::string> replaced; bool operator==(const Restored&) const = default; };
// `counts`: what the restore would create, replace and keep where it writes (none when rustic
// reported no counts); `replaced`: the first names of the files it would replace; `time`: when
// the snapshot was taken (none in records written before it was kept).
struct WouldRestore { std::string path; std::string repo; std::string snapshot; std::uint64_t files = 0; std::uint64_t bytes = 0; std::optional<std::string> to; std::optional<RestoreCounts> counts; std::vector<std::string> replaced; std::optional<Timestamp> time; bool operator==(const WouldRestore&) const = default; };
struct BackupRestored { std::string from; bool operator==(const BackupRestored&) const = default; };
struct LeftAsItIs { std::string path; bool operator==(const LeftAsItIs&) const = default; };
struct RunningAlready { bool operator==(const RunningAlready&) const = default; };
// Position 26: the run of another process that this one joined, with that run's level.
struct Joined { std::string label; Trigger trigger = Trigger::Cli; std::uint32_t pid = 0; ResultLevel level = ResultLevel::Success; bool operator==(const Joined&) const = default; };
// Positions 27 to 41 (but 32): warnings.
struct HeldBack { std::string repo; std::vector<std::string> paths; bool operator==(const HeldBack&) const = default; };
struct Skipped { std::vector<UnreadItem> items; std::uint64_t count = 0; bool operator==(const Skipped&) const = default; };
struct ParentUnreadable { std::string repo; std::string path; std::string why; bool operator==(const ParentUnreadable&) const = default; };
// holds: the newest snapshot's size; held: the size before it, when recorded.
struct Shrunk { std::vector<std::string> paths; std::uint64_t holds = 0; std::optional<std::uint64_t> held; bool operator==(const Shrunk&) const = default; };
struct PrunePostponed { std::string repo; bool operator==(const PrunePostponed&) const = default; };
struct KeepsEverything { std::string repo; bool operator==(const KeepsEverything&) const = default; };
struct Unavailable { std::string repo; std::string error; bool operator==(const Unavailable&) const = default; };
struct FallingBack { std::string repo; std::string to; std::string error; bool operator==(const FallingBack&) const = default; };
struct SomeSources { std::uint64_t found = 0; std::uint64_t of = 0; bool operator==(const SomeSources&) const = default; };
struct Unmounted { std::string path; bool operator==(const Unmounted&) const = default; };
struct NoPlace { std::string source; bool operator==(const NoPlace&) const = default; };
struct Hooked { std::string source; bool operator==(const Hooked&) const = default; };
struct NotRecreated { std::string repo; std::string from; std::string error; bool operator==(const NotRecreated&) const = default; };
struct Unmet { std::string step; std::vector<std::string> needs; bool operator==(const Unmet&) const = default; };
struct Dequeued { std::string error; bool operator==(const Dequeued&) const = default; };
// Positions 42 and 43: a warning when stopped (cancelled or interrupted), else a failure.
struct Failed { std::string step; std::string error; bool stopped = false; bool operator==(const Failed&) const = default; };
struct PrimaryUnavailable { std::string repo; std::string error; bool stopped = false; bool operator==(const PrimaryUnavailable&) const = default; };
// Positions 44 to 47: failures. broken: the profile exists but cannot be read.
struct CopyTargetUnusable { std::string target; bool broken = false; bool operator==(const CopyTargetUnusable&) const = default; };
struct NoTargetListed { bool operator==(const NoTargetListed&) const = default; };
struct MissingSkipped { RunKind run = RunKind::Backup; std::string repo; bool operator==(const MissingSkipped&) const = default; };
struct Error { std::string error; bool operator==(const Error&) const = default; };
}  // namespace run_result

using RunResult = std::variant<
    run_result::BackedUp, run_result::Copied, run_result::InSync, run_result::Forgot,
    run_result::Pruned, run_result::Verified, run_result::WouldBackUp, run_result::WouldCopy,
    run_result::WouldForget, run_result::WouldPrune, run_result::WouldCheck,
    run_result::WouldRecreate, run_result::WouldCreatePrimary, run_result::WouldRun,
    run_result::NothingDue, run_result::PrimaryCreated, run_result::Recreated,
    run_result::TargetRecreated, run_result::PrimaryRecreatedEmpty, run_result::Listable,
    run_result::TestRestored, run_result::Restored, run_result::WouldRestore,
    run_result::BackupRestored, run_result::LeftAsItIs, run_result::RunningAlready,
    run_result::Joined, run_result::HeldBack, run_result::Skipped, run_result::ParentUnreadable,
    run_result::Shrunk, run_result::PrunePostponed, run_result::KeepsEverything,
    run_result::Unavailable, run_result::FallingBack, run_result::SomeSources,
    run_result::Unmounted, run_result::NoPlace, run_result::Hooked, run_result::NotRecreated,
    run_result::Unmet, run_result::Dequeued, run_result::Failed, run_result::PrimaryUnavailable,
    run_result::CopyTargetUnusable, run_result::NoTargetListed, run_result::MissingSkipped,
    run_result::Error>;

// One result of a run or step as stored: `details` holds the result's JSON form (its "kind"
// and fields), each entry's value as compact JSON text.
struct ResultRecord {
  ResultLevel level = ResultLevel::Success;
  std::optional<std::string> subject;
  std::string text;
  std::map<std::string, std::string, std::less<>> details;
  bool operator==(const ResultRecord&) const = default;
};

// The result's text in the current language, without subject (the engine's
// `describe_run_result`); given by the caller.
using DescribeRunResult = std::function<std::string(const RunResult&)>;

// What the restores (and their dry runs and test restores) among `results` would replace or
// replaced: how many files, and the first names (at most as many as one comparison keeps).
// `taken`, beside each name: when the snapshot it would come from was taken, where known.
struct Replacements {
  std::uint64_t count = 0;
  std::vector<std::string> names;
  std::vector<std::optional<Timestamp>> taken;
};
[[nodiscard]] Replacements replaced_files(const RunResult& result);
[[nodiscard]] Replacements replaced_files(const std::vector<RunResult>& results);

// The kind's kebab-case name ("backed-up").
std::string_view run_result_kind(const RunResult& result);

ResultLevel step_result_level(const RunResult& result);

LogLevel log_level_of(ResultLevel level);

// The value of the kind's subject field; none for kinds without one.
[[nodiscard]] std::optional<std::string> run_result_subject(const RunResult& result);

// The JSON form, compact, keys in ascending byte order.
std::string serialize_run_result(const RunResult& result);

// Reads the JSON form back; nothing when it is not one (an unknown kind, a missing field or
// one of the wrong type).
[[nodiscard]] std::optional<RunResult> parse_run_result(std::string_view json_text);

// The stored form, with `text` the result's text.
ResultRecord to_result_record(const RunResult& result, std::string text);

// The record's JSON object: "level", "subject" when present, "text" and the details.
std::string write_result_record(const ResultRecord& record);

// One log record per result, in order, with the collection as context. A result whose
// subject is the collection itself reads without the subject.
void emit_run_outcome_event(std::string_view collection, const std::vector<RunResult>& results,
                            const DescribeRunResult& describe);

}  // namespace quarrytide
