/*
 * Turns each run result into its sentence in the current language and derives run statuses from
 * results. `describe_run_result` visits the result variant with `ResultText`, whose overloads each
 * pick a catalog key and fill its arguments. `format_run_result` puts the subject before that text
 * when `run_result_subject` gives one, and `make_result_record` stores the text with the result.
 * The status functions share one order of checks: a cancelling result wins first, then
 * `KeepsEverything` gives skipped, and otherwise the worst level decides through
 * `status_of_level`.
 */
#include "engine/result_text.hpp"

#include <algorithm>

#include "base/byte_size.hpp"
#include "base/i18n.hpp"
#include "base/time_text.hpp"
#include "engine/engine_error.hpp"

namespace quarrytide {
namespace {

namespace r = run_result;

// Puts the separator only between texts, so an empty vector gives "" and one text comes back
// unchanged; {"a", "b"} gives "a, b". The test is on `out`, so an empty first text gets no
// separator after it.
std::string joined(const std::vector<std::string>& texts, std::string_view separator = ", ") {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

std::string reading_what(const CheckReading& reading) { return reading_what_text(reading); }

// What a restore would create, replace and keep at `path`.
std::string plan_text(const std::string& path, const RestoreCounts& counts) {
  // Shared by the per-path plans of a test restore and by the plan of a dry-run restore; all four
  // counts go into the one catalog text.
  return message_text_with_args("result-test-restored-plan", {{"path", path},
                                                              {"create", counts.create},
                                                              {"replace", counts.replace},
                                                              {"keep", counts.keep},
                                                              {"additional", counts.additional}});
}

// Visitor for `std::visit`: every alternative of `RunResult` must be callable here, so a new
// result kind does not compile until it gets an overload.
struct ResultText {
  std::string operator()(const r::BackedUp& x) const {
    // A backup into a new repository leaves out the snapshot count and names only the ids.
    if (x.new_repository) return message_text_with_args("result-backed-up-new", {{"ids", joined(x.snapshots)}});
    return message_text_with_args("result-backed-up", {{"count", x.snapshots.size()}, {"ids", joined(x.snapshots)}});
  }
  std::string operator()(const r::Copied& x) const {
    return message_text_with_args("result-copied", {{"snapshots", x.snapshots}});
  }
  std::string operator()(const r::InSync&) const { return message_text("result-in-sync"); }
  std::string operator()(const r::Forgot& x) const {
    std::string text = message_text_with_args("result-forgot", {{"snapshots", x.snapshots}});
    // The held and shrunk parts are appended only when nonzero; 5 snapshots with 0 held and 2
    // shrunk give the forgot text followed by ", " and the shrunk text.
    if (x.held != 0) text += ", " + message_text_with_args("result-forgot-held", {{"held", x.held}});
    if (x.shrunk != 0) text += ", " + message_text_with_args("result-forgot-shrunk", {{"shrunk", x.shrunk}});
    return text;
  }
  std::string operator()(const r::Pruned& x) const { return pruned("result-pruned", x.freed); }
  std::string operator()(const r::Verified& x) const {
    return message_text_with_args("result-verified", {{"what", reading_what(x.reading)}});
  }
  std::string operator()(const r::WouldBackUp& x) const {
    return message_text_with_args("result-would-back-up", {{"files", x.files}, {"size", byte_size_text(x.bytes)}});
  }
  std::string operator()(const r::WouldCopy& x) const {
    return message_text_with_args(x.create ? "result-would-copy-created" : "result-would-copy",
                                  {{"snapshots", x.snapshots}});
  }
  std::string operator()(const r::WouldForget& x) const {
    return message_text_with_args("result-would-forget", {{"snapshots", x.snapshots}});
  }
  std::string operator()(const r::WouldPrune& x) const { return pruned("result-would-prune", x.freed); }
  std::string operator()(const r::WouldCheck& x) const {
    return message_text_with_args("result-would-check", {{"what", reading_what(x.reading)}});
  }
  std::string operator()(const r::WouldRecreate&) const { return message_text("result-would-recreate"); }
  std::string operator()(const r::WouldCreatePrimary&) const { return message_text("result-would-create-primary"); }
  std::string operator()(const r::WouldRun& x) const {
    return message_text_with_args("result-would-run", {{"run", x.run}});
  }
  std::string operator()(const r::NothingDue& x) const {
    // Without a next scheduled run there is no label or time to show, so a separate text is used.
    if (!x.next) return message_text("result-nothing-scheduled");
    return message_text_with_args("result-nothing-due",
                                  {{"run", x.next->label}, {"at", format_local_minute(x.next->time)}});
  }
  std::string operator()(const r::PrimaryCreated& x) const {
    return message_text_with_args("result-primary-created", {{"from", x.from}});
  }
  std::string operator()(const r::Recreated& x) const {
    return message_text_with_args("result-recreated", {{"from", x.from}, {"snapshots", x.snapshots}});
  }
  std::string operator()(const r::TargetRecreated&) const { return message_text("result-target-recreated"); }
  std::string operator()(const r::PrimaryRecreatedEmpty&) const {
    return message_text("result-primary-recreated-empty");
  }
  std::string operator()(const r::Listable&) const { return message_text("result-listable"); }
  std::string operator()(const r::TestRestored& x) const {
    // The summary comes first, then one piece per path plan; all are joined with "; " into a
    // single line.
    std::vector<std::string> lines{message_text_with_args(
        "result-test-restored", {{"repo", x.repo}, {"snapshot", x.snapshot}, {"size", byte_size_text(x.bytes)}})};
    for (const auto& plan : x.plans) {
      // A plan whose counts could not be read still gets a piece, so every path shows up in the
      // text.
      if (!plan.counts) {
        lines.push_back(message_text_with_args("result-test-restored-no-counts", {{"path", plan.path}}));
        continue;
      }
      lines.push_back(plan_text(plan.path, *plan.counts));
    }
    return joined(lines, "; ");
  }
  std::string operator()(const r::Restored& x) const {
    const std::string time = format_local_minute(x.time);
    std::string text =
        !x.to ? message_text_with_args("result-restored", {{"repo", x.repo}, {"snapshot", x.snapshot}, {"time", time}})
              : message_text_with_args("result-restored-to",
                                       {{"repo", x.repo}, {"snapshot", x.snapshot}, {"time", time}, {"to", *x.to}});
    // `value_or(0)` treats an absent count like zero, so the `*x.replace` below is reached only
    // when it holds a nonzero number.
    if (x.replace.value_or(0) == 0) return text;
    return text + "; " + message_text_with_args("result-restored-replaced", {{"count", *x.replace}});
  }
  std::string operator()(const r::WouldRestore& x) const {
    const std::string size = byte_size_text(x.bytes);
    std::string text =
        !x.to ? message_text_with_args("result-would-restore",
                                       {{"files", x.files}, {"size", size}, {"repo", x.repo}, {"snapshot", x.snapshot}})
              : message_text_with_args(
                    "result-would-restore-to",
                    {{"files", x.files}, {"size", size}, {"repo", x.repo}, {"snapshot", x.snapshot}, {"to", *x.to}});
    if (!x.counts) return text;
    // The plan is shown for the folder the restore targets, or for the snapshot path itself when
    // it restores in place.
    return text + "; " + plan_text(x.to.value_or(x.path), *x.counts);
  }
  std::string operator()(const r::BackupRestored& x) const {
    return message_text_with_args("result-backup-restored", {{"from", x.from}});
  }
  std::string operator()(const r::LeftAsItIs&) const { return message_text("result-left-as-it-is"); }
  std::string operator()(const r::RunningAlready&) const { return message_text("result-running-already"); }
  std::string operator()(const r::Joined& x) const {
    // The trigger word is first wrapped in its own catalog text, and that text becomes the `who`
    // argument.
    const std::string who =
        message_text_with_args("trigger-who", {{"trigger", std::string(trigger_word(x.trigger))}});
    return message_text_with_args("result-joined", {{"label", x.label}, {"who", who}, {"pid", x.pid}});
  }
  std::string operator()(const r::HeldBack& x) const {
    return message_text_with_args("result-held-back", {{"paths", joined(x.paths)}});
  }
  std::string operator()(const r::Skipped& x) const {
    std::vector<std::string> items;
    for (const auto& item : x.items) {
      items.push_back(message_text_with_args("result-skipped-item", {{"path", item.path}, {"error", item.error}}));
    }
    // The "more" wording is chosen when fewer items are listed than were skipped; 3 items with a
    // count of 10 give `result-skipped-more`.
    const char* key = x.items.size() < x.count ? "result-skipped-more" : "result-skipped";
    return message_text_with_args(key, {{"count", x.count}, {"items", joined(items)}});
  }
  std::string operator()(const r::ParentUnreadable& x) const {
    return message_text_with_args("result-parent-unreadable", {{"path", x.path}, {"error", x.why}});
  }
  std::string operator()(const r::Shrunk& x) const {
    return message_text_with_args("result-shrunk", {{"paths", joined(x.paths)},
                                                    {"now", byte_size_text(x.holds)},
                                                    {"before", x.held ? byte_size_text(*x.held) : std::string()}});
  }
  std::string operator()(const r::PrunePostponed&) const { return message_text("result-prune-postponed"); }
  std::string operator()(const r::KeepsEverything&) const { return message_text("result-keeps-everything"); }
  std::string operator()(const r::Unavailable& x) const {
    return message_text_with_args("result-unavailable", {{"error", x.error}});
  }
  std::string operator()(const r::FallingBack& x) const {
    return message_text_with_args("result-falling-back", {{"error", x.error}, {"to", x.to}});
  }
  std::string operator()(const r::SomeSources& x) const {
    return message_text_with_args("result-some-sources", {{"found", x.found}, {"of", x.of}});
  }
  std::string operator()(const r::Unmounted&) const { return message_text("result-unmounted"); }
  std::string operator()(const r::NoPlace&) const { return message_text("result-no-place"); }
  std::string operator()(const r::Hooked&) const { return message_text("result-hooked"); }
  std::string operator()(const r::NotRecreated& x) const {
    return message_text_with_args("result-not-recreated", {{"from", x.from}, {"error", x.error}});
  }
  std::string operator()(const r::Unmet& x) const {
    return message_text_with_args("result-unmet", {{"needs", joined(x.needs)}});
  }
  // These kinds already carry their text, so it is returned as it stands.
  std::string operator()(const r::Dequeued& x) const { return x.error; }
  std::string operator()(const r::Failed& x) const { return x.error; }
  std::string operator()(const r::PrimaryUnavailable& x) const {
    // Uses the same catalog text as `Unavailable`; the two kinds differ only in how `cancels`
    // treats them.
    return message_text_with_args("result-unavailable", {{"error", x.error}});
  }
  std::string operator()(const r::CopyTargetUnusable& x) const {
    return describe_unusable_target({x.target, x.broken});
  }
  std::string operator()(const r::NoTargetListed&) const { return message_text("result-no-target-listed"); }
  std::string operator()(const r::MissingSkipped& x) const {
    return message_text_with_args("result-missing-skipped",
                                  {{"run", std::string(run_kind_word(x.run))}, {"repo", x.repo}});
  }
  std::string operator()(const r::Error& x) const { return x.error; }

  // Without freed numbers the bare key is used; with them the "-freed" variant, e.g.
  // "result-pruned-freed", takes the three counts.
  static std::string pruned(const std::string& key, const std::optional<Freed>& freed) {
    if (!freed) return message_text(key);
    return message_text_with_args(key + "-freed",
                                  {{"removed", freed->removed}, {"remaining", freed->remaining}, {"unused", freed->unused}});
  }
};

// `HeldBack` always cancels; `Failed` and `PrimaryUnavailable` cancel only when their `stopped`
// flag is set, and every other kind never does.
bool cancels(const RunResult& result) {
  if (std::holds_alternative<r::HeldBack>(result)) return true;
  if (const auto* failed = std::get_if<r::Failed>(&result)) return failed->stopped;
  if (const auto* unavailable = std::get_if<r::PrimaryUnavailable>(&result)) return unavailable->stopped;
  return false;
}

// `Failure` breaks out of the switch to reach the final return, so it, and any value outside the
// three cases, gives `Failed`.
RunStatus status_of_level(ResultLevel level) {
  switch (level) {
    case ResultLevel::Success:
      return RunStatus::Succeeded;
    case ResultLevel::Warning:
      return RunStatus::SucceededWithWarnings;
    case ResultLevel::Failure:
      break;
  }
  return RunStatus::Failed;
}

}  // namespace

std::string describe_run_result(const RunResult& result) { return std::visit(ResultText{}, result); }

// Reads the names and count from `replaced_files`, and gives nothing when no names were collected,
// even if the count is nonzero.
std::optional<std::string> replaced_names_text(const RunResult& result) {
  const Replacements replacements = replaced_files(result);
  if (replacements.names.empty()) return std::nullopt;
  // The guard keeps the unsigned subtraction from wrapping: a count of 12 with 5 names gives 7
  // more, and a count at or below the number of names gives 0.
  const std::uint64_t more =
      replacements.count > replacements.names.size() ? replacements.count - replacements.names.size() : 0;
  const std::string names = joined(replacements.names);
  // A restore that ran says what it replaced; a dry run and a test restore what it would.
  const bool done = std::holds_alternative<r::Restored>(result);
  if (more == 0) return message_text_with_args(done ? "result-replaced" : "result-would-replace", {{"names", names}});
  return message_text_with_args(done ? "result-replaced-more" : "result-would-replace-more",
                                {{"names", names}, {"more", more}});
}

std::string format_run_result(const RunResult& result) {
  std::string text = describe_run_result(result);
  // Kinds without a subject get no prefix and no colon.
  if (auto subject = run_result_subject(result)) return *subject + ": " + text;
  return text;
}

ResultRecord make_result_record(const RunResult& result) {
  return to_result_record(result, describe_run_result(result));
}

RunStatus result_status(const RunResult& result) {
  // Cancellation is checked before skipped, so the stop flags win over every other reading of the
  // result.
  if (cancels(result)) return RunStatus::Cancelled;
  if (std::holds_alternative<r::KeepsEverything>(result)) return RunStatus::Skipped;
  return status_of_level(step_result_level(result));
}

RunStatus step_status(std::span<const RunResult> results) {
  // Also covers steps that produced nothing at all; without this line, `all_of` over an empty span
  // would still give `Skipped`.
  if (results.empty()) return RunStatus::Skipped;
  // Any single cancelling result decides the whole step; [KeepsEverything, HeldBack] is cancelled,
  // not skipped.
  if (std::ranges::any_of(results, cancels)) return RunStatus::Cancelled;
  if (std::ranges::all_of(results, [](const RunResult& result) {
        return std::holds_alternative<r::KeepsEverything>(result);
      })) {
    return RunStatus::Skipped;
  }
  return status_of_worst_level(results);
}

RunStatus status_of_worst_level(std::span<const RunResult> results) {
  ResultLevel worst = ResultLevel::Success;
  // Keeps the greatest level by the enum's ordering; with no results it stays `Success`.
  for (const auto& result : results) worst = std::max(worst, step_result_level(result));
  return status_of_level(worst);
}

}  // namespace quarrytide
