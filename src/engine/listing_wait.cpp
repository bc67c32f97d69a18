/*
 * Waits until freshly written snapshots appear in a repository listing that may lag, listing again
 * after each delay in `listing_wait_seconds`. Also sums a repository's sizes from its index blobs
 * for the inventory, and lists a collection's primary once outside any run.
 */
#include "engine/listing_wait.hpp"

#include <algorithm>
#include <set>

#include "engine/copy_watermarks.hpp"
#include "engine/rustic_steps.hpp"
#include "engine/snapshot_listing.hpp"
#include "engine/step_outcome.hpp"
#include "profiles/configuration.hpp"
#include "runs/events.hpp"
#include "state/inventory.hpp"
#include "sys/volumes.hpp"

namespace quarrytide {

namespace {

// Whether new snapshots may show late: a remote repository or one on a network file system.
bool may_list_late(const Repository& repository) {
  // A repository with no local path is remote.
  const auto& path = repository.local_path();
  return !path || sys::is_network_path(*path);
}

// Snapshots are matched by `copy_key`, not by object identity.
bool all_present(std::span<const Snapshot> wanted, const std::vector<Snapshot>& listing) {
  std::set<std::string> listed;
  for (const Snapshot& snapshot : listing) listed.insert(copy_key(snapshot));
  return std::ranges::all_of(wanted, [&](const Snapshot& snapshot) { return listed.contains(copy_key(snapshot)); });
}

// Either the step's own stop or the run scope's stop ends the wait.
bool stop_asked(const RunContext& context) {
  RunCallSink sink(context.sink);
  return sink.step_stop_asked() || context.scope->stop.stop_requested();
}

}  // namespace

std::expected<std::vector<Snapshot>, RunnerError> wait_for_listing(const Configuration& configuration,
                                                                  const RunContext& context,
                                                                  const Repository& repository,
                                                                  std::span<const Snapshot> wanted) {
  auto listing = list_repo_snapshots(configuration, context, repository);
  if (!listing) return listing;
  // A local repository, an empty `wanted`, a complete listing or a stop returns at once. Once
  // every delay has passed, the last listing is returned even if wanted snapshots are still
  // missing.
  for (const auto wait : listing_wait_seconds) {
    if (!may_list_late(repository) || wanted.empty() || all_present(wanted, *listing) || stop_asked(context)) {
      return listing;
    }
    set_step_activity(context, run_activity::WaitingForListing{repository.profile_name()}, WithDoingLabel::No);
    // The predicate lets the wait end early on a step stop, not only on the scope's stop token.
    configuration.services->clock->elapsed_since_instant(wait, context.scope->stop, [&] { return stop_asked(context); });
    clear_step_activities(context);
    // The kept listing is forgotten first so that the re-listing does not reuse the stale one.
    forget_kept_listing(*context.state, repository.profile_name());
    listing = list_repo_snapshots(configuration, context, repository);
    if (!listing) return listing;
  }
  return listing;
}

RepoSizes sum_repo_sizes(const RepoStats& stats) {
  RepoSizes sizes;
  // Without an index both sums stay zero. `stored` adds each blob's `size` and `data` its
  // `data_size`.
  if (!stats.index) return sizes;
  for (const Sized& blob : stats.index->blobs) {
    sizes.stored += blob.size;
    sizes.data += blob.data_size;
  }
  return sizes;
}

void measure_repo(const Configuration& configuration, const RunContext& context, const Repository& repository) {
  RunCallSink sink(context.sink);
  auto stats = run_repoinfo(configuration, sink, repository);
  const std::string& collection = context.collection().name();
  if (!stats) {
    // On failure only a log event is written and the inventory keeps its previous sizes.
    emit_log_event(collection, log_event::NotMeasured{repository.profile_name(), to_long_text(stats.error())});
    return;
  }
  const RepoSizes sizes = sum_repo_sizes(*stats);
  save_inventory_at_step_end(configuration, context,
                             {collection, repository.profile_name(), InventoryChange::Measured{sizes.stored, sizes.data}});
}

std::expected<std::vector<Snapshot>, std::string> list_primary_once(const Configuration& configuration,
                                                                    const Collection& collection) {
  // Builds a throwaway context with a Backup request, the services' stop source and a null sink,
  // so the listing runs outside any real run.
  const RunContext context =
      new_run_context(std::make_shared<RunScope>(RunScope{collection, request::Backup{}, configuration.services->stop()}),
                      nullptr);
  auto listing = list_repo_snapshots(configuration, context, collection.primary());
  if (!listing) return std::unexpected(to_long_text(listing.error()));
  return std::move(*listing);
}

}  // namespace quarrytide
