/*
 * Brings back a lost repository of a collection. `run_recreate_road` first lists the repository: a
 * listable one needs nothing. An unlistable one must pass the open-failure, disk-away and
 * creatability checks, and then the step either rebuilds the primary or lists and copies a target.
 * `run_recreate_step` inits an empty primary when the collection has no targets at all. Otherwise
 * it copies into the primary from the named repository or from the listable target with the newest
 * snapshot. Each path pushes exactly one result or failure.
 */
#include "engine/recreate_step.hpp"

#include "engine/copy_step.hpp"
#include "engine/engine_error.hpp"
#include "engine/holds.hpp"
#include "engine/repo_creation.hpp"
#include "engine/rustic_steps.hpp"
#include "engine/snapshot_listing.hpp"
#include "engine/step_support.hpp"
#include "profiles/configuration.hpp"
#include "state/repo_facts.hpp"
#include "state/state_error.hpp"

namespace quarrytide {
namespace {

void push_failed(const RunContext& context, const std::string& error) { push_step_failure(context, error); }

// An empty listing gives none.
std::optional<Timestamp> newest_time(const std::vector<Snapshot>& listing) {
  std::optional<Timestamp> newest;
  for (const auto& snapshot : listing) {
    if (!newest || snapshot.time > *newest) newest = snapshot.time;
  }
  return newest;
}

// "init" of an empty primary; the error's text when it failed.
std::optional<std::string> init_primary(const Configuration& configuration, const RunContext& context,
                                        const Repository& primary) {
  // A write hold without the CPU hold; a hold failure is returned as text and `init` never runs.
  const RepoHold entries[] = {{primary, RepoUse::Write}};
  auto holds = acquire_holds(configuration, context, CpuHold::No, entries);
  if (!holds) return to_long_text(holds.error());
  return run_rustic_init(configuration, context, primary);
}

}  // namespace

void run_recreate_step(const Configuration& configuration, const RunContext& context,
                       const std::optional<Repository>& from) {
  const Collection& collection = context.collection();
  const Repository primary = collection.primary();
  // A primary whose disk is away fails at once, before any init or copy.
  if (auto away = repository_disk_away(configuration, primary)) {
    return push_failed(context, to_long_text(EngineError{EngineError::FolderAway{primary.profile_name(), away->string()}}));
  }
  // Only a collection with neither targets nor missing targets gets an empty primary.
  if (collection.targets.empty() && collection.missing_targets.empty()) {
    auto failure = init_primary(configuration, context, primary);
    // The stored repository id is cleared even when `init` failed.
    if (configuration.services->store) {
      ignore_error(record_repo_id(*configuration.services->store, primary.repository_key(), std::nullopt),
                   "the id is learned again at the next hold");
    }
    // The kept listing is forgotten whether or not `init` succeeded, before the failure is pushed.
    forget_kept_listing(*context.state, primary.profile_name());
    if (failure) return push_failed(context, *failure);
    push_step_result(context, run_result::PrimaryRecreatedEmpty{primary.profile_name()});
    return;
  }
  // Missing targets alone, with no named source, give nothing to copy from.
  if (collection.targets.empty() && !from) {
    push_step_result(context, run_result::NoTargetListed{});
    return;
  }

  std::optional<Repository> source;
  std::vector<Snapshot> listing;
  if (from) {
    // A named source that cannot be listed is a failure; the step does not fall back to the
    // targets.
    auto listed = list_repo_snapshots(configuration, context, *from);
    if (!listed) {
      return push_failed(context, to_long_text(EngineError{EngineError::NotListed{from->profile_name()}}) + ": " +
                                      to_long_text(listed.error()));
    }
    source = from;
    listing = std::move(*listed);
  } else {
    for (const ProfileModel* target : collection.targets) {
      auto listed = list_repo_snapshots(configuration, context, Repository{target});
      if (!listed) continue;
      const auto current = newest_time(listing);
      const auto candidate = newest_time(*listed);
      // The first listable target is always taken. A later one replaces it unless the current
      // source has a newest time and the candidate has none or an older one. For example, A at
      // 10:00 stays over B at 09:00, and a tie goes to the later target.
      if (source && current && (!candidate || *candidate < *current)) continue;
      source = Repository{target};
      listing = std::move(*listed);
    }
    if (!source) {
      push_step_result(context, run_result::NoTargetListed{});
      return;
    }
  }
  auto copied = run_copy_step(configuration, context, primary, *source, listing);
  if (!copied) {
    return push_failed(context, to_long_text(EngineError{EngineError::NotCopiedFrom{source->profile_name()}}) + ": " +
                                    copied.error());
  }
  // The reported count is the size of what `run_copy_step` returned.
  push_step_result(context, run_result::Recreated{primary.profile_name(), source->profile_name(), copied->size()});
}

void run_recreate_road(const Configuration& configuration, const RunContext& context,
                       const step_kind::Recreate& step) {
  const Collection& collection = context.collection();
  const ProfileModel* repo = collection.find_repository(step.repo);
  // An unknown repository name pushes nothing at all.
  if (repo == nullptr) return;
  std::optional<Repository> from;
  if (step.from) {
    // An unknown `from` name is ignored, which leaves the choice to the best target.
    if (const ProfileModel* found = collection.find_repository(*step.from)) from = Repository{found};
  }
  const Repository repository{repo};
  auto listed = list_repo_snapshots(configuration, context, repository);
  // An open failure with a known cause, a disk that is away and a repository that may not be
  // created are then checked in that order, each pushing a failure.
  if (listed) {
    if (step.report_listable) push_step_result(context, run_result::Listable{step.repo});
    return;
  }
  // A dry run answers what the real one would: only a repository known to be missing is re-created.
  if (auto wrong = cannot_open_text(repository, listed.error())) return push_failed(context, *wrong);
  if (auto away = repository_disk_away(configuration, repository)) {
    return push_failed(context,
                       to_long_text(EngineError{EngineError::FolderAway{repository.profile_name(), away->string()}}));
  }
  if (may_create_repository(configuration, repository, listed.error()) == Creatable::No) {
    return push_failed(context, to_long_text(EngineError{EngineError::NotCreatable{
                                    repository.profile_name(), to_long_text(listed.error())}}));
  }
  if (configuration.rustic.dry_run) {
    push_step_result(context, run_result::WouldRecreate{step.repo});
    return;
  }
  // The primary is re-created from copies; a target is listed and then copied into.
  if (repo == collection.profile) {
    run_recreate_step(configuration, context, from);
  } else {
    run_listing_then_copy(configuration, context, repository, from);
  }
}

}  // namespace quarrytide
