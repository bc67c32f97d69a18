/*
 * Runs a copy target's step and the re-creating copies of a lost repository. `plan_copy_step`
 * refuses a target sharing the primary's repository key, lists the primary, then hands to
 * `copy_into_target`, which takes the holds, lists the target (creating it when it never existed),
 * works out the lacking snapshots from the watermarks, runs the rustic copy and checks the copies
 * in the target's new listing. The lag is recorded whatever the outcome. The watermarks go into
 * the run state only after a successful step. `run_copy_step` and `run_listing_then_copy` bring
 * back a target from another repository, or empty from the primary, and prove it by a listing.
 */
#include "engine/copy_step.hpp"

#include <algorithm>

#include "base/i18n.hpp"
#include "engine/copy_watermarks.hpp"
#include "engine/engine_error.hpp"
#include "engine/holds.hpp"
#include "engine/listing_wait.hpp"
#include "engine/repo_creation.hpp"
#include "engine/rustic_steps.hpp"
#include "engine/snapshot_listing.hpp"
#include "engine/step_outcome.hpp"
#include "engine/step_support.hpp"
#include "profiles/configuration.hpp"
#include "state/ledger_store.hpp"
#include "state/repo_facts.hpp"
#include "state/state_error.hpp"

namespace quarrytide {
namespace {

// rustic's refusal to copy between repositories made with different chunker parameters.
constexpr std::string_view other_chunker_report = "different chunker parameter";

// Whether any result pushed so far in this run holds the same alternative as `wanted` and compares
// equal to it. It is used to skip pushing a duplicate and to see whether a dry run already
// reported a re-creation.
bool run_has_result(const RunContext& context, const auto& wanted) {
  std::lock_guard lock(context.state->results_mutex);
  return std::ranges::any_of(context.state->results, [&](const StepResult& result) {
    using Wanted = std::decay_t<decltype(wanted)>;
    const auto* found = std::get_if<Wanted>(&result.result);
    return found != nullptr && *found == wanted;
  });
}

// The label of the run's backup step when it has failed already.
std::optional<std::string> failed_backup_step(const RunContext& context) {
  // The plan is copied and its lock released before the results lock is taken, so this function
  // never holds both locks at once.
  std::vector<StepKind> plan;
  {
    std::lock_guard lock(context.state->plan_mutex);
    plan = context.state->plan;
  }
  std::lock_guard lock(context.state->results_mutex);
  for (const StepResult& result : context.state->results) {
    // Results with no step index, or with an index past the plan, cannot be matched to a step kind
    // and are skipped.
    if (!result.step || *result.step >= plan.size()) continue;
    const StepKind& kind = plan[*result.step];
    // The first failed backup (`Snapshot`) step in result order gives the label.
    if (std::holds_alternative<step_kind::Snapshot>(kind) && step_result_level(result.result) == ResultLevel::Failure) {
      return describe_step(kind);
    }
  }
  return std::nullopt;
}

bool run_has_would_create_primary(const RunContext& context) {
  std::lock_guard lock(context.state->results_mutex);
  return std::ranges::any_of(context.state->results, [](const StepResult& result) {
    return std::holds_alternative<run_result::WouldCreatePrimary>(result.result);
  });
}

// The copies of `wanted` in `listing`, in the order wanted, up to the first one missing.
std::vector<Snapshot> find_copies(const std::vector<Snapshot>& wanted, const std::vector<Snapshot>& listing) {
  std::vector<Snapshot> found;
  for (const auto& snapshot : wanted) {
    const auto key = copy_key(snapshot);
    const auto at = std::ranges::find_if(listing, [&](const Snapshot& listed) { return copy_key(listed) == key; });
    // Stops at the first miss rather than skipping it: for wanted A, B, C and a listing holding A
    // and C, the result is [A]. A caller sees that something is missing by comparing sizes.
    if (at == listing.end()) break;
    found.push_back(*at);
  }
  return found;
}

// Takes snapshots either by value or by pointer, so it serves both `run_copy_step`'s snapshots and
// `lacking_snapshots`' pointers.
std::vector<std::string> ids_of(const auto& snapshots) {
  std::vector<std::string> ids;
  for (const auto& snapshot : snapshots) {
    if constexpr (std::is_pointer_v<std::decay_t<decltype(snapshot)>>) {
      ids.push_back(snapshot->id.text);
    } else {
      ids.push_back(snapshot.id.text);
    }
  }
  return ids;
}

// `watermarks` is set on every successful outcome (empty for a dry run whose target is not listed)
// and is null on every error.
struct CopyOutcome {
  StepOutcome outcome;
  std::optional<CopyWatermarks> watermarks;
};

// Steps 5 to 7 of the copy: the holds, the target's listing (and creation), the copy.
CopyOutcome copy_into_target(const Configuration& configuration, const RunContext& context, const Repository& primary,
                             const Repository& target, const std::vector<Snapshot>& primary_listing) {
  const std::string& name = target.profile_name();
  const bool dry_run = configuration.rustic.dry_run;
  // Both holds live in `holds` until the function returns, so they cover the listing, the
  // creation, the copy and the wait for the listing.
  const RepoHold entries[] = {{primary, RepoUse::Read}, {target, RepoUse::Write}};
  auto holds = acquire_holds(configuration, context, CpuHold::No, entries);
  if (!holds) return {std::unexpected(to_long_text(holds.error())), std::nullopt};

  auto target_listing = list_repo_snapshots(configuration, context, target);
  if (!target_listing) {
    // When the run is stopping, the listing error is reported as it is, and no creation is tried.
    if (step_stopping(context)) return {std::unexpected(to_long_text(target_listing.error())), std::nullopt};
    if (auto wrong = cannot_open_text(target, target_listing.error())) return {std::unexpected(*wrong), std::nullopt};
    const bool known = target_known_before(configuration, context.collection().name(), name);
    // In a dry run, a target that never existed, or one whose re-creation was already reported,
    // shows as a would-copy of every primary snapshot. The flag is set to true, the same flag
    // `plan_copy_step` sets for an unlisted target.
    if (dry_run && (!known || run_has_result(context, run_result::WouldRecreate{name}))) {
      return {run_result::WouldCopy{name, primary_listing.size(), true}, CopyWatermarks{}};
    }
    const std::string error = to_long_text(target_listing.error());
    // A target that existed before is reported unavailable rather than created anew. Creation is
    // tried only when `may_create_repository` does not answer `No`.
    if (known || may_create_repository(configuration, target, target_listing.error()) == Creatable::No) {
      return {std::unexpected(engine_text({EngineError::Unavailable{name, error}})), std::nullopt};
    }
    if (auto created = create_copy_target(configuration, context, target); !created) {
      return {std::unexpected(to_long_text(created.error())), std::nullopt};
    }
    // The new target is listed again. A failure now ends the step as unreachable.
    target_listing = list_repo_snapshots(configuration, context, target);
    if (!target_listing) {
      return {std::unexpected(engine_text({EngineError::Unreachable{to_long_text(target_listing.error())}})),
              std::nullopt};
    }
  }

  CopyWatermarks watermarks =
      plan_copy_sources(configuration, context.collection().name(), name, primary_listing, *target_listing);
  const auto lacking = lacking_snapshots(primary_listing, watermarks);
  // In sync still returns the watermarks, so the lag is recorded as listed with nothing behind.
  if (lacking.empty()) return {run_result::InSync{name}, watermarks};
  if (dry_run) return {run_result::WouldCopy{name, lacking.size(), false}, watermarks};

  set_step_activity(context, std::nullopt, WithDoingLabel::Yes);
  const auto progress = step_progress(context);
  RunCallSink sink = context.sink;
  const auto ids = ids_of(lacking);
  // `CreateTarget::No`: the target exists by now, because it was listed or just created.
  auto copied = run_rustic_copy(configuration, sink, primary, ids, name, CreateTarget::No,
                                progress ? &*progress : nullptr);
  clear_step_activities(context);
  // Called before the copy's error is checked, so even a failed copy drops the run's kept listing
  // of the target.
  forget_kept_listing(*context.state, name);
  if (!copied) return {std::unexpected(to_long_text(copied.error())), std::nullopt};

  std::vector<Snapshot> wanted;
  // `lacking` points into `primary_listing`. The snapshots are copied so they can be handed to
  // `wait_for_listing`.
  for (const Snapshot* snapshot : lacking) wanted.push_back(*snapshot);
  auto listed = wait_for_listing(configuration, context, target, wanted);
  if (!listed) return {std::unexpected(to_long_text(listed.error())), std::nullopt};
  // Counts each wanted snapshot that has no snapshot with the same copy key in the new listing,
  // wherever it sits in the order.
  const std::uint64_t missing =
      std::ranges::count_if(wanted, [&](const Snapshot& snapshot) {
        return std::ranges::none_of(*listed, [&](const Snapshot& l) { return copy_key(l) == copy_key(snapshot); });
      });
  if (missing > 0) {
    const Failure failure = failure_from_output(*copied);
    // Rustic's output is searched for the chunker refusal so that this case gets its own message
    // instead of the generic not-copied error.
    if (failure.said && failure.said->find(other_chunker_report) != std::string::npos) {
      return {std::unexpected(message_text_with_args("engine-error-other-chunker",
                                                     {{"repo", name},
                                                      {"primary", primary.profile_name()},
                                                      {"error", display_rustic_failure(failure)}})),
              std::nullopt};
    }
    return {std::unexpected(engine_text({EngineError::NotCopied{missing, wanted.size(), failure}})), std::nullopt};
  }
  measure_repo(configuration, context, target);
  // The watermarks are recomputed from the new listing, so they cover the copies just made. For
  // example, a target newest at 10:00 that received copies up to 12:00 gets a watermark of 12:00.
  watermarks = plan_copy_sources(configuration, context.collection().name(), name, primary_listing, *listed);
  return {run_result::Copied{name, wanted.size()}, watermarks};
}

}  // namespace

bool target_known_before(const Configuration& configuration, std::string_view collection, std::string_view target) {
  // Without a state store there is no ledger to read, and the target counts as never known.
  if (!configuration.services->store) return false;
  const Ledger ledger = load_ledger(*configuration.services->store);
  const StepKey key = CopyStep{std::string(collection), std::string(target)};
  if (auto step = ledger.last_steps.find(key); step != ledger.last_steps.end() && step->second.last_ok) return true;
  if (auto lag = ledger.lag.find({std::string(collection), std::string(target)}); lag != ledger.lag.end() &&
                                                                                   lag->second.listed) {
    return true;
  }
  return ledger.latest.contains(std::string(target));
}

void plan_copy_step(const Configuration& configuration, const RunContext& context, const Repository& target) {
  // Set first, before any early return, so the run knows a copy step began even when it ends at
  // once.
  context.state->copy_started = true;
  const Collection& collection = context.collection();
  const Repository primary = collection.primary();
  const std::string& name = target.profile_name();

  // A copy onto the primary's own repository keeps no second copy: it must not pass for one.
  if (target.profile->repository_key == primary.profile->repository_key) {
    finish_step(configuration, context, configuration.services->now(),
                std::unexpected(message_text_with_args("issue-same-repository",
                                                       {{"target", name}, {"primary", collection.name()}})));
    return;
  }

  // In a dry run the primary does not exist yet, so there is nothing to list. The collection's
  // sources are counted in place of snapshots, and the target is listed only to set the not-listed
  // flag.
  if (configuration.rustic.dry_run && run_has_would_create_primary(context)) {
    const bool listed = list_repo_snapshots(configuration, context, target).has_value();
    push_step_result(context, run_result::WouldCopy{name, collection.profile->sources.size(), !listed});
    return;
  }

  Timestamp started = configuration.services->now();
  auto primary_listing = list_repo_snapshots(configuration, context, primary);
  if (!primary_listing) {
    const RunResult unavailable =
        run_result::PrimaryUnavailable{primary.profile_name(), to_long_text(primary_listing.error()),
                                       step_stopping(context)};
    // After this run's backup failed (a wrong password, a repository away), the copy did not run
    // because of it: that is what it says, rather than the primary's failure a second time.
    const auto backup = failed_backup_step(context);
    // The planned step is needed for the label of the `Failed` result pushed below.
    const auto step = current_planned_step(context);
    if (backup && step) {
      // A failure still, so that what waits for a good copy (the primary's forget) waits.
      push_step_result(context, run_result::Failed{describe_step(*step),
                                                   message_text_with_args("result-unmet", {{"needs", *backup}}), false});
    } else if (!run_has_result(context, std::get<run_result::PrimaryUnavailable>(unavailable))) {
      push_step_result(context, unavailable);
    }
    // The outcome is recorded as primary-unavailable even when the backup's failure was the result
    // pushed.
    record_step_outcome(configuration, context, started, unavailable);
    return;
  }
  // Restarted once the primary is listed, so on this path the step's time leaves out the primary's
  // listing.
  started = configuration.services->now();

  CopyOutcome copy = copy_into_target(configuration, context, primary, target, *primary_listing);
  // The lag is recorded on failure too. Without watermarks it is recorded as unlisted and behind
  // since the newest primary snapshot.
  match_listed_snapshots(configuration, context, name, *primary_listing,
                         copy.outcome ? copy.watermarks : std::nullopt);
  if (copy.outcome) save_at_step_end(configuration, context, {CopyNotPending{collection.name(), name}});
  // Read before `copy.outcome` is moved into `finish_step`.
  const bool succeeded = copy.outcome.has_value();
  finish_step(configuration, context, started, std::move(copy.outcome));
  if (succeeded && copy.watermarks) {
    std::lock_guard lock(context.state->watermarks_mutex);
    context.state->copy_watermarks[name] = std::move(*copy.watermarks);
  }
}

std::expected<std::vector<Snapshot>, std::string> run_copy_step(const Configuration& configuration,
                                                                const RunContext& context,
                                                                const Repository& destination,
                                                                const Repository& source,
                                                                const std::vector<Snapshot>& snapshots) {
  // The destination is held for writing and the source for reading. The holds stay in `holds`
  // until the function returns.
  const RepoHold entries[] = {{destination, RepoUse::Write}, {source, RepoUse::Read}};
  auto holds = acquire_holds(configuration, context, CpuHold::No, entries);
  if (!holds) return std::unexpected(to_long_text(holds.error()));

  set_step_activity(context, run_activity::CopyFrom{source.profile_name()}, WithDoingLabel::Yes);
  const auto progress = step_progress(context);
  RunCallSink sink = context.sink;
  auto copied = invoke_rustic_copy(configuration, sink, source, ids_of(snapshots), destination.profile_name(),
                                   CreateTarget::Yes, progress ? &*progress : nullptr);
  clear_step_activities(context);
  if (!copied) return std::unexpected(to_long_text(copied.error()));

  // Records no id for the destination's repository key. A failed write is only ignored, and the id
  // is learned again at the next hold.
  if (configuration.services->store) {
    ignore_error(record_repo_id(*configuration.services->store, destination.repository_key(), std::nullopt),
                 "the id is learned again at the next hold");
  }
  forget_kept_listing(*context.state, destination.profile_name());
  // Rustic's failure is read before the wait, so either error below can carry what the copy said.
  const Failure outcome = failure_from_output(*copied);
  auto listed = wait_for_listing(configuration, context, destination, snapshots);
  if (!listed) {
    return std::unexpected(
        engine_text({EngineError::NotRecreated{destination.profile_name(), source.profile_name(), outcome}}));
  }
  // With no snapshots asked, nothing is found and the sizes match, so creating alone succeeds with
  // an empty result.
  auto found = find_copies(snapshots, *listed);
  if (found.size() < snapshots.size()) {
    return std::unexpected(
        engine_text({EngineError::NotCopiedInto{source.profile_name(), destination.profile_name(), outcome}}));
  }
  measure_repo(configuration, context, destination);
  return found;
}

void run_listing_then_copy(const Configuration& configuration, const RunContext& context, const Repository& target,
                           const std::optional<Repository>& from) {
  const auto failed = [&](const std::string& error) { push_step_failure(context, error); };
  // A target on a disk that is away fails at once, before any listing or hold.
  if (auto away = repository_disk_away(configuration, target)) {
    failed(engine_text({EngineError::FolderAway{target.profile_name(), away->string()}}));
    return;
  }
  if (from) {
    auto listing = list_repo_snapshots(configuration, context, *from);
    // Every snapshot that `from` lists is copied, and the count of copies found is reported.
    if (!listing) return failed(to_long_text(listing.error()));
    auto copied = run_copy_step(configuration, context, target, *from, *listing);
    if (!copied) return failed(copied.error());
    push_step_result(context, run_result::Recreated{target.profile_name(), from->profile_name(), copied->size()});
    return;
  }
  const Repository primary = context.collection().primary();
  {
    // The braces end the holds once the target is created, before the target is listed.
    const RepoHold entries[] = {{primary, RepoUse::Read}, {target, RepoUse::Write}};
    auto holds = acquire_holds(configuration, context, CpuHold::No, entries);
    if (!holds) return failed(to_long_text(holds.error()));
    if (auto created = create_copy_target(configuration, context, target); !created) {
      return failed(to_long_text(created.error()));
    }
  }
  // rustic exits 0 when only the target failed: the target must list now.
  auto listed = list_repo_snapshots(configuration, context, target);
  if (!listed) {
    // The listing's error is wrapped as a failure of "copy" with no exit code.
    return failed(engine_text({EngineError::NotRecreated{target.profile_name(), primary.profile_name(),
                                                         Failure{"copy", std::nullopt, to_long_text(listed.error())}}}));
  }
  push_step_result(context, run_result::TargetRecreated{target.profile_name()});
}

}  // namespace quarrytide
