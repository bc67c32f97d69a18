/*
 * Runs the prune and check steps of one repository within a run. Each step reads the start time
 * and skips the repository when `mark_missing` returns false. It then takes holds, calls rustic
 * through `invoke_rustic` and hands the outcome to `finish_step`. A copy target's prune re-lists
 * the primary and the target when the ledger shows the target lagging, and it is postponed if the
 * lag is still there. A check turns its reading into rustic arguments with `check_arguments`, and
 * a subset reading also reports the subset's outcome as a ledger change.
 */
#include "engine/maintenance_step.hpp"

#include "engine/copy_watermarks.hpp"
#include "engine/holds.hpp"
#include "engine/listing_wait.hpp"
#include "engine/snapshot_listing.hpp"
#include "engine/step_outcome.hpp"
#include "engine/step_support.hpp"
#include "profiles/configuration.hpp"
#include "profiles/profile_folders.hpp"
#include "runs/run_vocabulary.hpp"
#include "state/ledger_store.hpp"
#include "state/state_error.hpp"

namespace quarrytide {
namespace {

// Strips spaces, tabs and carriage returns from both ends, and an empty or all-blank text gives an
// empty view; for example "  1.2 MiB\r" becomes "1.2 MiB".
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Only the first line that starts with the prefix counts. The returned view points into that line,
// so it is valid only while `lines` lives.
std::optional<std::string_view> after_prefix(std::span<const std::string> lines, std::string_view prefix) {
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) return trimmed(std::string_view(line).substr(prefix.size()));
  }
  return std::nullopt;
}

// "74 blobs, 1.2 MiB": the size after the count.
std::optional<std::string> size_after_count(std::optional<std::string_view> value) {
  // A missing value or one without a comma gives none. The size is copied into an owned string
  // because the view points into rustic's output lines.
  if (!value) return std::nullopt;
  const auto comma = value->find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return std::string(trimmed(value->substr(comma + 1)));
}

// Without a state store nothing ever counts as behind. The whole ledger is loaded on each call,
// and the result is true only when an entry for the pair exists and its `behind_since` is set.
bool lag_behind(const Configuration& configuration, const std::string& collection, const std::string& repo) {
  if (!configuration.services->store) return false;
  const Ledger ledger = load_ledger(*configuration.services->store);
  const auto lag = ledger.lag.find({collection, repo});
  return lag != ledger.lag.end() && lag->second.behind_since.has_value();
}

// The prune's target lists both repositories again so that the lag shows what they hold now.
void refresh_lag(const Configuration& configuration, const RunContext& context, const Repository& target) {
  const Collection& collection = context.collection();
  auto primary = list_repo_snapshots(configuration, context, collection.primary());
  // When the primary cannot be listed nothing is refreshed, because the watermarks and the
  // matching both need the primary's listing.
  if (!primary) return;
  auto listed = list_repo_snapshots(configuration, context, target);
  std::optional<CopyWatermarks> watermarks;
  // A target that cannot be listed leaves the watermarks empty, but the primary's snapshots are
  // still matched for the target.
  if (listed) {
    watermarks = plan_copy_sources(configuration, collection.name(), target.profile_name(), *primary, *listed);
  }
  match_listed_snapshots(configuration, context, target.profile_name(), *primary, watermarks);
}

// Takes an exclusive hold on the repository together with the CPU hold. Each failure, whether of
// the holds, the rustic call or rustic's outcome, is returned as its long text.
StepOutcome prune(const Configuration& configuration, const RunContext& context, const Repository& repository) {
  const std::string& name = repository.profile_name();
  const RepoHold entries[] = {{repository, RepoUse::ExclusiveBoth}};
  auto holds = acquire_holds(configuration, context, CpuHold::Yes, entries);
  if (!holds) return std::unexpected(to_long_text(holds.error()));
  set_step_activity(context, std::nullopt, WithDoingLabel::Yes);
  const auto progress = step_progress(context);
  RunCallSink sink = context.sink;
  // The figures are info lines: shown whatever level the profile or RUSTIC_LOG_LEVEL chose.
  auto output = invoke_rustic(configuration, sink, name, repository.profile->folder, {"prune", "--log-level", "info"},
                              progress ? &*progress : nullptr, false);
  // Cleared before the call's result is checked, so the activity is gone on failure too.
  clear_step_activities(context);
  if (!output) return std::unexpected(to_long_text(output.error()));
  auto checked = check_rustic_outcome(std::move(*output));
  if (!checked) return std::unexpected(to_long_text(checked.error()));
  // The figures may be none when rustic printed fewer than all three lines; the step still
  // succeeds with them absent.
  auto freed = read_prune_figures(checked->errors.infos);
  // In a dry run rustic has still been called, but the repository is not measured afterwards.
  if (configuration.rustic.dry_run) return run_result::WouldPrune{name, std::move(freed)};
  measure_repo(configuration, context, repository);
  return run_result::Pruned{name, std::move(freed)};
}

// Takes only a read hold and no CPU hold. Unlike prune, a dry run returns right after the holds,
// before rustic is called.
StepOutcome check(const Configuration& configuration, const RunContext& context, const Repository& repository,
                  const CheckReading& reading, std::vector<std::string> args) {
  const std::string& name = repository.profile_name();
  const RepoHold entries[] = {{repository, RepoUse::Read}};
  auto holds = acquire_holds(configuration, context, CpuHold::No, entries);
  if (!holds) return std::unexpected(to_long_text(holds.error()));
  if (configuration.rustic.dry_run) return run_result::WouldCheck{name, reading};
  set_step_activity(context, std::nullopt, WithDoingLabel::Yes);
  const auto progress = step_progress(context);
  RunCallSink sink = context.sink;
  auto output = invoke_rustic(configuration, sink, name, repository.profile->folder, std::move(args),
                              progress ? &*progress : nullptr, false);
  clear_step_activities(context);
  if (!output) return std::unexpected(to_long_text(output.error()));
  auto checked = check_rustic_outcome(std::move(*output));
  if (!checked) return std::unexpected(to_long_text(checked.error()));
  return run_result::Verified{name, reading};
}

}  // namespace

// Examples: subset 2 of 5 gives "check --read-data --read-data-subset" plus the reading's text,
// while 3 of 0 or 6 of 5 is refused. A sample of 4096 bytes passes "4096", and a percent is
// bounded by hundredths, so 10000 is the largest allowed value.
std::expected<std::vector<std::string>, EngineError> check_arguments(std::string_view repo,
                                                                     const CheckReading& reading) {
  const auto refuse = [&] {
    // The refusal names the repository and the reading's own text.
    return std::unexpected(EngineError{EngineError::NoSuchReading{std::string(repo), check_reading_text(reading)}});
  };
  // A structure reading reads no pack data, so none of the read-data flags are added.
  if (std::holds_alternative<CheckReading::Structure>(reading.value)) return std::vector<std::string>{"check"};
  std::vector<std::string> args{"check", "--read-data", "--read-data-subset"};
  if (const auto* subset = std::get_if<CheckReading::Subset>(&reading.value)) {
    if (subset->n == 0 || subset->of == 0 || subset->n > subset->of) return refuse();
    args.push_back(check_reading_text(reading));
    return args;
  }
  const auto& size = std::get<CheckReading::Sample>(reading.value).size.value;
  if (const auto* percent = std::get_if<SampleSize::Percent>(&size)) {
    if (percent->hundredths == 0 || percent->hundredths > 10000) return refuse();
    args.push_back(check_reading_text(reading));
  } else if (const auto* bytes = std::get_if<SampleSize::Bytes>(&size)) {
    if (bytes->count == 0) return refuse();
    args.push_back(std::to_string(bytes->count));
  } else {
    // Any sample size that is neither a percent nor a byte count reads all the data.
    args.push_back("all");
  }
  return args;
}

std::optional<Freed> read_prune_figures(std::span<const std::string> info_lines) {
  // Each figure comes from the first line with its prefix, taking the text after the count's
  // comma.
  auto removed = size_after_count(after_prefix(info_lines, "total prune:"));
  auto remaining = size_after_count(after_prefix(info_lines, "remaining:"));
  std::optional<std::string> unused;
  for (const auto& line : info_lines) {
    if (line.size() >= 24 && line.starts_with("unused size after prune:")) {
      // 24 is the length of the prefix "unused size after prune:". For example, "unused size after
      // prune: 3.0 MiB (1.2 % ...)" yields "3.0 MiB".
      std::string_view rest = trimmed(std::string_view(line).substr(24));
      unused = std::string(trimmed(rest.substr(0, rest.find(" ("))));
      break;
    }
  }
  // All three figures are needed; any one missing gives none for the whole result.
  if (!removed || !remaining || !unused) return std::nullopt;
  return Freed{std::move(*removed), std::move(*remaining), std::move(*unused)};
}

void run_prune_step(const Configuration& configuration, const RunContext& context, const Repository& repository) {
  const std::string& name = repository.profile_name();
  const Collection& collection = context.collection();
  const Timestamp started = configuration.services->now();
  // A repository that `mark_missing` rejects is skipped before any lag check or hold.
  if (!mark_missing(configuration, repository)) {
    push_step_result(context, run_result::MissingSkipped{RunKind::Prune, name});
    return;
  }
  // Only a repository whose profile name differs from the collection's name is treated as a copy
  // target.
  const bool target = name != collection.name();
  // The refresh comes before the keep-rule test, so a target's lag is re-measured even when it
  // keeps everything.
  if (target && lag_behind(configuration, collection.name(), name)) refresh_lag(configuration, context, repository);
  if (!repository.profile->has_keep_rule) {
    push_step_result(context, run_result::KeepsEverything{name});
    return;
  }
  // The ledger is read again after the refresh, so only a lag that survived the re-listing
  // postpones the prune.
  if (target && lag_behind(configuration, collection.name(), name)) {
    push_step_result(context, run_result::PrunePostponed{name});
    return;
  }
  finish_step(configuration, context, started, prune(configuration, context, repository));
}

void run_check_step(const Configuration& configuration, const RunContext& context, const Repository& repository,
                    const CheckReading& reading) {
  const std::string& name = repository.profile_name();
  const Timestamp started = configuration.services->now();
  // An unusable reading finishes the step as a failure before the missing mark is consulted or any
  // ledger change is sent.
  auto args = check_arguments(name, reading);
  if (!args) {
    finish_step(configuration, context, started, std::unexpected(to_long_text(args.error())));
    return;
  }
  const auto* subset = std::get_if<CheckReading::Subset>(&reading.value);
  // Only a subset reading reports to the ledger; the other readings make `report` do nothing.
  const auto report = [&](SubsetOutcome outcome) {
    if (subset) send_ledger_change(configuration, name, SubsetChecked{name, subset->n, outcome});
  };
  // A skipped repository owes its subset check rather than failing it.
  if (!mark_missing(configuration, repository)) {
    report(SubsetOutcome::CheckOwed);
    push_step_result(context, run_result::MissingSkipped{RunKind::Check, name});
    return;
  }
  StepOutcome outcome = check(configuration, context, repository, reading, std::move(*args));
  if (outcome) {
    report(SubsetOutcome::CheckPassed);
  } else {
    // A check cut short by the run stopping is recorded as owed, not failed, so a stop does not
    // count against the subset.
    report(step_stopping(context) ? SubsetOutcome::CheckOwed : SubsetOutcome::CheckFailed);
  }
  finish_step(configuration, context, started, std::move(outcome));
}

}  // namespace quarrytide
