/*
 * Builds and runs the rustic command lines for the backup's dry run, the index figures, the dump
 * of a download, the copy of snapshots and the creation of a repository. Each command goes through
 * `invoke_rustic`, and most pass its output through `check_rustic_outcome`, which turns a failed
 * command into an error. `rustic_error` lifts the driver's `RusticError` into `RunnerError`, so
 * that a call's failures share one type; `CopyError` adds an id that `check_snapshot_id` rejects.
 * `create_copy_target` builds on `run_rustic_copy` and then clears what the store and the run kept
 * about the target.
 */
#include "engine/rustic_steps.hpp"

#include "base/try.hpp"
#include "profiles/configuration.hpp"
#include "state/repo_facts.hpp"

namespace quarrytide {
namespace {

// Lets outcome and parse failures share the `RunnerError` type that `invoke_rustic` already
// returns.
RunnerError rustic_error(RusticError error) { return RunnerError{std::move(error)}; }

}  // namespace

std::expected<BackupDryRun, RunnerError> run_backup_dry_run(const Configuration& configuration, CallSink& sink,
                                                            const Repository& repository) {
  auto output = invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder,
                              {"backup", "--dry-run", "--log-level-dryrun", "info", "--json"}, nullptr, false);
  if (!output) return std::unexpected(std::move(output).error());
  // The unreadable sources are read from rustic's error lines first. When rustic named any, the
  // exit status is not checked at all and the plan is still read from the output.
  BackupDryRun plan{.records = {}, .unreadable = classify_error_output(output->errors.errors)};
  if (plan.unreadable.empty()) {
    auto checked = check_rustic_outcome(std::move(*output));
    if (!checked) return std::unexpected(rustic_error(std::move(checked).error()));
    // Putting the checked output back into `output` lets the plan be read from one place on both
    // paths.
    output = std::move(*checked);
  }
  auto records = read_dry_run_plan(output->stdout_text);
  // A plan that does not parse becomes `Unreadable`, holding the configured rustic version, the
  // parser's message and the command's name.
  if (!records) {
    return std::unexpected(rustic_error(
        RusticError{RusticError::Unreadable{configuration.rustic.binary.version, records.error(), "backup"}}));
  }
  plan.records = std::move(*records);
  return plan;
}

std::expected<RepoStats, RunnerError> run_repoinfo(const Configuration& configuration, CallSink& sink,
                                                   const Repository& repository) {
  auto output = invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder,
                              {"repoinfo", "--only-index", "--json"}, nullptr, false);
  if (!output) return std::unexpected(std::move(output).error());
  auto checked = check_rustic_outcome(std::move(*output));
  if (!checked) return std::unexpected(rustic_error(std::move(checked).error()));
  // The stats reader is given the rustic version so that its error can name it.
  auto stats = read_repo_stats(*checked, configuration.rustic.binary.version);
  if (!stats) return std::unexpected(rustic_error(std::move(stats).error()));
  return std::move(*stats);
}

std::vector<std::string> dump_arguments(DumpArchive archive, std::string target) {
  // Any value other than `Zip` or `Content` gives "tar".
  const char* kind = archive == DumpArchive::Zip ? "zip" : archive == DumpArchive::Content ? "content" : "tar";
  return {"dump", "--archive", kind, "--", std::move(target)};
}

std::expected<RusticInvocation, NotASnapshotId> dump_invocation(const Repository& repository, std::string_view snapshot,
                                                                const std::optional<std::string>& path,
                                                                DumpArchive archive) {
  // The snapshot id is checked before anything is built, so a rejected id never reaches a command
  // line.
  auto id = check_snapshot_id(snapshot);
  if (!id) return std::unexpected(std::move(id).error());
  std::string target = id->text;
  // Snapshot "abc" with path "docs/a.txt" gives the target "abc:docs/a.txt"; with no path the
  // target is the checked id alone.
  if (path) target += ":" + *path;
  return RusticInvocation{.profile = repository.profile_name(),
                          .folder = repository.profile->folder,
                          .args = dump_arguments(archive, std::move(target))};
}

std::string to_long_text(const CopyError& error) {
  // The long text of whichever reason the copy failed with.
  if (const auto* runner = std::get_if<RunnerError>(&error.reason)) return to_long_text(*runner);
  return display_not_a_snapshot_id(std::get<NotASnapshotId>(error.reason));
}

std::expected<RusticOutput, CopyError> invoke_rustic_copy(const Configuration& configuration, CallSink& sink,
                                                          const Repository& primary, std::span<const std::string> ids,
                                                          std::string_view target, CreateTarget create,
                                                          const ProgressCallback* progress) {
  std::vector<std::string> args{"copy"};
  // All ids are checked before anything runs; the first rejected one ends the call with its
  // `NotASnapshotId`.
  for (const auto& id : ids) {
    auto checked = check_snapshot_id(id);
    if (!checked) return std::unexpected(CopyError{std::move(checked).error()});
    args.push_back(checked->text);
  }
  // With no ids, "--filter-last 0" takes their place; `create_copy_target` passes no ids to copy
  // nothing.
  if (ids.empty()) args.insert(args.end(), {"--filter-last", "0"});
  // One argument: a target named "-x" stays a value.
  args.push_back("--target=" + std::string(target));
  // The dry-run refusal applies only to creating, and it comes before `invoke_rustic` is called; a
  // plain copy goes on to `invoke_rustic` and its own dry-run rule.
  if (create == CreateTarget::Yes) {
    if (configuration.rustic.dry_run) {
      return std::unexpected(CopyError{rustic_error(RusticError{RusticError::DryRunCreates{}})});
    }
    args.push_back("--init");
  }
  auto output = invoke_rustic(configuration, sink, primary.profile_name(), primary.profile->folder, std::move(args),
                              progress, false);
  // Only a failure to run is an error here; the exit status stays unchecked for the caller.
  if (!output) return std::unexpected(CopyError{std::move(output).error()});
  return std::move(*output);
}

std::expected<RusticOutput, CopyError> run_rustic_copy(const Configuration& configuration, CallSink& sink,
                                                       const Repository& primary, std::span<const std::string> ids,
                                                       std::string_view target, CreateTarget create,
                                                       const ProgressCallback* progress) {
  auto output = invoke_rustic_copy(configuration, sink, primary, ids, target, create, progress);
  if (!output) return std::unexpected(std::move(output).error());
  auto checked = check_rustic_outcome(std::move(*output));
  if (!checked) return std::unexpected(CopyError{rustic_error(std::move(checked).error())});
  return std::move(*checked);
}

std::optional<std::string> run_rustic_init(const Configuration& configuration, const RunContext& context,
                                           const Repository& repository) {
  // A dry run yields the `DryRunCreates` text without running anything. The optional is reversed
  // from the usual: a text means failure and none means success.
  if (configuration.rustic.dry_run) return to_long_text(RusticError{RusticError::DryRunCreates{}});
  // The copy gives `invoke_rustic` the mutable sink that it takes, since the context is const.
  RunCallSink sink = context.sink;
  auto output = invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder, {"init"},
                              nullptr, false);
  if (!output) return to_long_text(output.error());
  if (auto checked = check_rustic_outcome(std::move(*output)); !checked) return to_long_text(checked.error());
  return std::nullopt;
}

std::expected<void, CopyError> create_copy_target(const Configuration& configuration, const RunContext& context,
                                                  const Repository& target) {
  RunCallSink sink = context.sink;
  // The copy runs in the primary repository's profile, with no ids and `CreateTarget::Yes`, and
  // names the target by its profile name.
  auto copied = run_rustic_copy(configuration, sink, context.collection().primary(), {}, target.profile_name(),
                                CreateTarget::Yes, nullptr);
  if (!copied) return std::unexpected(std::move(copied).error());
  // The stored id is cleared only when a store is configured; a failure to clear it does not fail
  // the creation.
  if (configuration.services->store) {
    ignore_error(record_repo_id(*configuration.services->store, target.repository_key(), std::nullopt),
                 "the id is learned again at the next listing");
  }
  // The run's kept listing is forgotten whether or not a store exists, so the new, empty
  // repository is listed again.
  forget_kept_listing(*context.state, target.profile_name());
  return {};
}

}  // namespace quarrytide
