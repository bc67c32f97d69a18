/*
 * Runs a repository's forget with rustic and records what it kept and dropped. `forget` turns each
 * source's snapshot paths into one path filter, takes an exclusive hold on the repository, lists
 * it, and collects snapshot ids to keep: those passed in as held for copies, and the older
 * snapshots of shrunk path sets. It then runs rustic's `forget` with `--keep-id` per id, reads the
 * kept and removed groups, saves the kept listing to the inventory and the run state, and counts
 * what was kept only by id. `run_primary_forget` computes the held snapshots from the copy
 * watermarks merged across every copy target.
 */
#include "engine/forget_step.hpp"

#include <algorithm>
#include <set>

#include "engine/copy_watermarks.hpp"
#include "engine/engine_error.hpp"
#include "engine/holds.hpp"
#include "engine/path_sets.hpp"
#include "engine/snapshot_listing.hpp"
#include "engine/step_outcome.hpp"
#include "engine/step_support.hpp"
#include "profiles/configuration.hpp"
#include "state/inventory.hpp"
#include "state/state_error.hpp"

namespace quarrytide {
namespace {

// One "a,b" text per source, the sources' snapshot paths; none when some source has none.
std::optional<std::vector<std::string>> path_filters(const Collection& collection) {
  // A source whose paths are all empty makes the whole result nullopt rather than being skipped,
  // and so does a collection with no sources. Example: paths {"/home", "", "/etc"} join to
  // "/home,/etc".
  std::vector<std::string> filters;
  for (const auto& source : collection.profile->sources) {
    const auto paths = source_snapshot_path(source);
    std::string joined;
    for (const auto& path : paths) {
      if (path.empty()) continue;
      joined += (joined.empty() ? "" : ",") + path;
    }
    if (joined.empty()) return std::nullopt;
    filters.push_back(std::move(joined));
  }
  if (filters.empty()) return std::nullopt;
  return filters;
}

StepOutcome forget(const Configuration& configuration, const RunContext& context, const Repository& repository,
                   const std::vector<Snapshot>& held) {
  const std::string& name = repository.profile_name();
  const Collection& collection = context.collection();
  const bool dry_run = configuration.rustic.dry_run;
  const auto filters = path_filters(collection);
  // Checked before any hold is taken, so a collection that cannot be filtered never waits for
  // locks.
  if (!filters) return std::unexpected(to_long_text(EngineError{EngineError::NoPathFilter{name}}));
  // Exclusive use, so no other step works on this repository while its snapshots are removed.
  const RepoHold entries[] = {{repository, RepoUse::Exclusive}};
  auto hold = acquire_holds(configuration, context, CpuHold::No, entries);
  if (!hold) return std::unexpected(to_long_text(hold.error()));

  auto listing = list_repo_snapshots(configuration, context, repository);
  if (!listing) {
    // In a dry run a failed listing is not an error: the step reports that it would forget
    // nothing.
    if (dry_run) return run_result::WouldForget{name, 0};
    return std::unexpected(to_long_text(listing.error()));
  }
  const auto shrink = shrunk_path_sets(*listing);
  std::vector<std::string> keep;
  std::set<std::string> held_ids, shrink_ids;
  for (const auto& snapshot : held) {
    keep.push_back(snapshot.id.text);
    held_ids.insert(snapshot.id.text);
  }
  for (const auto& entry : shrink) {
    for (const auto& snapshot : entry.held) {
      keep.push_back(snapshot.id.text);
      shrink_ids.insert(snapshot.id.text);
    }
  }
  // A `--keep-id` on the command line replaces the profile's `keep-ids`: the user's pins go along.
  if (!keep.empty()) keep.insert(keep.end(), repository.profile->keep_ids.begin(), repository.profile->keep_ids.end());

  set_step_activity(context, std::nullopt, WithDoingLabel::Yes);
  RunCallSink sink = context.sink;
  auto output = invoke_rustic(configuration, sink, name, repository.profile->folder, forget_arguments(*filters, keep),
                              nullptr, false);
  // Clears the activity whether or not rustic could be started, before any early return.
  clear_step_activities(context);
  if (!output) return std::unexpected(to_long_text(output.error()));
  auto checked = check_rustic_outcome(std::move(*output));
  if (!checked) return std::unexpected(to_long_text(checked.error()));
  auto groups = read_forget_groups(*checked, configuration.rustic.binary.version);
  if (!groups) return std::unexpected(to_long_text(groups.error()));

  std::vector<Snapshot> kept;
  std::vector<DroppedSnapshot> dropped;
  std::uint64_t removed = 0, held_count = 0, shrunk_count = 0;
  for (const auto& group : *groups) {
    for (const auto& item : group.items) {
      if (!item.keep) {
        ++removed;
        dropped.emplace_back(copy_key(item.snapshot), item.snapshot.time);
        continue;
      }
      kept.push_back(item.snapshot);
      // Counted only when "id" is the sole keep reason, so a snapshot that the policy would keep
      // anyway is not counted. An id in both sets counts as shrunk, never as held.
      if (item.reasons.size() == 1 && item.reasons.front() == "id") {
        if (shrink_ids.contains(item.snapshot.id.text)) {
          ++shrunk_count;
        } else if (held_ids.contains(item.snapshot.id.text)) {
          ++held_count;
        }
      }
    }
  }
  // The listing is saved even in a dry run; it holds what rustic reported as kept.
  save_inventory_at_step_end(configuration, context,
                             {collection.name(), name, InventoryChange::Listed{kept, true, configuration.services->now()}});
  {
    // `kept_listings` is shared across the run's step threads, so it is written only under
    // `listings_mutex`.
    std::lock_guard lock(context.state->listings_mutex);
    context.state->kept_listings[name] = kept;
  }
  // Only for a repository whose profile name differs from the collection's name: it records the
  // oldest kept time (nullopt when nothing was kept) and the dropped snapshots.
  if (name != collection.name()) {
    std::optional<Timestamp> oldest;
    for (const auto& snapshot : kept) {
      if (!oldest || snapshot.time < *oldest) oldest = snapshot.time;
    }
    save_at_step_end(configuration, context, {SnapshotsDropped{collection.name(), name, oldest, std::move(dropped)}});
  }
  if (dry_run) return run_result::WouldForget{name, removed};
  return run_result::Forgot{name, removed, held_count, shrunk_count};
}

}  // namespace

// Merges every copy target's watermarks into one map. Only keys present in every map survive, and
// each keeps the earliest time. Example: A {k1: 10, k2: 20} and B {k1: 15} merge to {k1: 10}. The
// primary's snapshots that `lacking_snapshots` finds under that map are returned by value.
std::vector<Snapshot> held_for_copies(RunState& state, const std::vector<Snapshot>& primary_listing) {
  std::optional<CopyWatermarks> merged;
  {
    // The watermarks are read under `watermarks_mutex`, since copy steps store them from other
    // threads.
    std::lock_guard lock(state.watermarks_mutex);
    for (const auto& [target, watermarks] : state.copy_watermarks) {
      // The first target's map is taken as it is; each later map can only narrow it.
      if (!merged) {
        merged = watermarks;
        continue;
      }
      CopyWatermarks both;
      for (const auto& [key, time] : *merged) {
        if (auto other = watermarks.find(key); other != watermarks.end()) both[key] = std::min(time, other->second);
      }
      merged = std::move(both);
    }
  }
  std::vector<Snapshot> held;
  // No copy step stored watermarks, so nothing is held and the forget keeps only what the policy
  // and pins keep.
  if (!merged) return held;
  for (const Snapshot* snapshot : lacking_snapshots(primary_listing, *merged)) held.push_back(*snapshot);
  return held;
}

std::vector<std::string> forget_arguments(const std::vector<std::string>& path_filters,
                                          const std::vector<std::string>& keep_ids) {
  // The snapshot filters are global options: before the subcommand, where rustic's selection reads them.
  std::vector<std::string> args;
  // Example: filters {"/a,/b"} and ids {"x"} give the exact-filter argument for "/a,/b", then
  // "forget", "--json", "--keep-id", "x".
  for (const auto& filter : path_filters) args.push_back(filter_paths_exact_argument(filter));
  args.insert(args.end(), {"forget", "--json"});
  for (const auto& id : keep_ids) args.insert(args.end(), {"--keep-id", id});
  return args;
}

void run_forget_step(const Configuration& configuration, const RunContext& context, const Repository& repository,
                     const std::vector<Snapshot>& held) {
  // Without a keep rule rustic is never run: with only `--keep-id` it would remove every snapshot
  // that is not pinned.
  if (!repository.profile->has_keep_rule) {
    push_step_result(context, run_result::KeepsEverything{repository.profile_name()});
    return;
  }
  // The start time is taken before `forget` so that the step's recorded span includes its wait for
  // holds.
  const Timestamp started = configuration.services->now();
  finish_step(configuration, context, started, forget(configuration, context, repository, held));
}

void run_primary_forget(const Configuration& configuration, const RunContext& context) {
  const Repository primary = context.collection().primary();
  if (!primary.profile->has_keep_rule) {
    push_step_result(context, run_result::KeepsEverything{primary.profile_name()});
    return;
  }
  // This first listing feeds only `held_for_copies`; `forget` lists the repository again once it
  // holds it.
  auto listing = list_repo_snapshots(configuration, context, primary);
  if (!listing) {
    push_step_result(context, run_result::Unavailable{primary.profile_name(), to_long_text(listing.error())});
    return;
  }
  run_forget_step(configuration, context, primary, held_for_copies(*context.state, *listing));
}

}  // namespace quarrytide
