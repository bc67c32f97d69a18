/*
 * Refreshes the listings of collections' repositories on threads. run_missing_listings picks the
 * collections whose primary has no stored inventory and starts one spawner per collection. Each
 * spawner starts a thread that fills the shared PrimaryListing and one worker per repository. A
 * worker saves the missing mark, then measures the repository on a side thread while listing it,
 * stores the inventory, and for a copy target plans watermarks and matches snapshots. A thread
 * that fails to start is not fatal: its work runs on the caller, or its repository keeps the start
 * error as a failed listing.
 */
#include "engine/listing_workers.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "engine/copy_watermarks.hpp"
#include "engine/listing_wait.hpp"
#include "engine/run_context.hpp"
#include "engine/rustic_steps.hpp"
#include "engine/snapshot_listing.hpp"
#include "engine/step_outcome.hpp"
#include "profiles/configuration.hpp"
#include "profiles/profile_folders.hpp"
#include "runs/events.hpp"
#include "state/inventory.hpp"

namespace quarrytide {

namespace {

using Listing = std::expected<std::vector<Snapshot>, std::string>;

// The scope carries a Backup request and the services' stop, and no live run is given (nullptr),
// so the listing's output reaches no run record.
RunContext listing_context(const Configuration& configuration, const Collection& collection) {
  return new_run_context(
      std::make_shared<RunScope>(RunScope{collection, request::Backup{}, configuration.services->stop()}), nullptr);
}

// Without a state store nothing is kept; a failed save is only logged as ListingNotKept, so
// callers never see an error.
void store_inventory(const Configuration& configuration, const Collection& collection, const std::string& repository,
                     const Inventory& inventory) {
  if (!configuration.services->store) return;
  auto saved = save_inventory(*configuration.services->store, collection.name(), repository, inventory);
  if (!saved) {
    emit_log_event(collection.name(), log_event::ListingNotKept{repository, describe_state_error(saved.error())});
  }
}

// What a repository whose worker could not start keeps: the reason as a failed listing.
void store_not_started(const Configuration& configuration, const Collection& collection, const Repository& repository,
                       const std::system_error& error, const OnListed* on_listed) {
  // The repository keeps the thread error's message as a failed listing, stamped now; the callback
  // still runs, so the caller hears of it as of any finished repository.
  store_inventory(
      configuration, collection, repository.profile_name(),
      Inventory{.listed = configuration.services->now(), .result = std::unexpected(error.code().message())});
  if (on_listed != nullptr && *on_listed) (*on_listed)(repository.profile_name());
}

// The inventory of a refreshed repository. A measurement that failed after a listing that
// succeeded keeps the listing with the sizes stored before, marked as outdated.
Inventory refreshed_inventory(const Configuration& configuration, const Collection& collection,
                              const Repository& repository, const Listing& listing,
                              const std::expected<RepoStats, RunnerError>& stats) {
  // Starts as a failed listing with empty text; every path below overwrites result.
  Inventory inventory{.listed = configuration.services->now(), .result = std::unexpected(std::string())};
  if (!listing) {
    inventory.result = std::unexpected(listing.error());
    return inventory;
  }
  // Example: the listing succeeded but repoinfo failed; the snapshots are kept, stored and data
  // come from the previous inventory only when its result succeeded (else RepoInfo's own values
  // stay), and size_outdated is set.
  if (!stats) {
    emit_log_event(collection.name(), log_event::NotMeasured{repository.profile_name(), to_long_text(stats.error())});
    RepoInfo info{.snapshots = *listing};
    if (configuration.services->store) {
      auto stored = read_inventory(*configuration.services->store, collection.name(), repository.profile_name());
      if (stored && stored->result) {
        info.stored = stored->result->stored;
        info.data = stored->result->data;
      }
    }
    inventory.result = std::move(info);
    inventory.size_outdated = true;
    return inventory;
  }
  const RepoSizes sizes = sum_repo_sizes(*stats);
  inventory.result = RepoInfo{.snapshots = *listing, .stored = sizes.stored, .data = sizes.data};
  return inventory;
}

}  // namespace

PrimaryListing::PrimaryListing(const Configuration& configuration, const Collection& collection)
    : configuration_(configuration), collection_(collection) {}

const std::expected<std::vector<Snapshot>, std::string>& PrimaryListing::get() {
  // call_once runs list_primary_once once even when the primary thread and workers call together;
  // the others block until value_ is set, so value_ always holds a value here.
  std::call_once(once_, [this] { value_ = list_primary_once(configuration_, collection_); });
  return *value_;
}

std::vector<Collection> find_repositories_to_list(const Configuration& configuration) {
  std::vector<Collection> found;
  // Without a store no inventory can be found stored, so nothing is listed.
  if (!configuration.services->store) return found;
  for (Collection& collection : list_collections(configuration)) {
    // The primary's inventory is looked up under the collection's name as repository, the name
    // refresh_listing_worker compares to tell the primary apart.
    if (!has_stored_inventory(*configuration.services->store, collection.name(), collection.name())) {
      found.push_back(std::move(collection));
    }
  }
  return found;
}

void run_missing_listings(const Configuration& configuration) {
  const std::vector<Collection> collections = find_repositories_to_list(configuration);
  std::vector<std::thread> threads;
  for (const Collection& collection : collections) {
    try {
      // The collection is taken by reference into the local vector, which outlives every thread
      // since all are joined before returning.
      threads.emplace_back([&configuration, &collection] {
        refresh_listing_spawner(configuration, collection, collection.repositories(), nullptr);
      });
    } catch (const std::system_error& error) {
      for (const Repository& repository : collection.repositories()) {
        store_not_started(configuration, collection, repository, error, nullptr);
      }
    }
  }
  for (std::thread& thread : threads) thread.join();
}

void refresh_listing_spawner(const Configuration& configuration, const Collection& collection,
                             const std::vector<Repository>& repositories, const OnListed* on_listed) {
  PrimaryListing primary_listing(configuration, collection);
  // Without its own thread the primary is listed by the first worker that needs it.
  std::optional<std::thread> primary_thread;
  try {
    // A failed start is swallowed on purpose; get() then runs inside the first worker that asks.
    primary_thread.emplace([&primary_listing] { primary_listing.get(); });
  } catch (const std::system_error&) {
  }
  std::vector<std::thread> workers;
  for (const Repository& repository : repositories) {
    try {
      // The repository is copied into the lambda; the rest is captured by reference and stays
      // valid until the joins below.
      workers.emplace_back([&, repository] {
        refresh_listing_worker(configuration, collection, primary_listing, on_listed, repository);
      });
    } catch (const std::system_error& error) {
      store_not_started(configuration, collection, repository, error, on_listed);
    }
  }
  // Both the workers and the primary thread must end before primary_listing goes out of scope.
  for (std::thread& worker : workers) worker.join();
  if (primary_thread) primary_thread->join();
}

void refresh_listing_worker(const Configuration& configuration, const Collection& collection,
                            PrimaryListing& primary_listing, const OnListed* on_listed, const Repository& repository) {
  const std::string& name = repository.profile_name();
  if (configuration.services->store) {
    // Saved before any listing, keyed by the repository's name, flagged by whether its profile
    // does not seem created.
    const LedgerChange missing = RepositoryMissing{name, !repository_seems_created(*repository.profile)};
    save_state_or_log(*configuration.services->store, name, std::span(&missing, 1));
  }
  const RunContext context = listing_context(configuration, collection);

  std::optional<std::expected<RepoStats, RunnerError>> stats;
  // repoinfo runs alongside the listing; if its thread cannot start, measure runs inline after the
  // listing, so stats is always set before *stats is read.
  auto measure = [&] {
    RunCallSink sink(context.sink);
    stats = run_repoinfo(configuration, sink, repository);
  };
  std::optional<std::thread> measuring;
  try {
    measuring.emplace(measure);
  } catch (const std::system_error&) {
  }

  Listing listing = std::unexpected(std::string());
  // Only a repository not named like the collection is listed directly; the primary takes the
  // shared listing, so it is listed once per refresh.
  if (name != collection.name()) {
    auto listed = list_repo_snapshots(configuration, context, repository);
    if (listed) {
      listing = std::move(*listed);
    } else {
      listing = std::unexpected(to_long_text(listed.error()));
    }
  } else {
    listing = primary_listing.get();
  }
  if (measuring) {
    measuring->join();
  } else {
    measure();
  }

  const bool is_target = std::ranges::any_of(collection.targets, [&](const ProfileModel* target) {
    return target->name == name;
  });
  // Blocks until the shared primary listing exists. Watermarks are planned only when both listings
  // succeeded; matching still runs for a target without them.
  const Listing& primary = primary_listing.get();
  std::optional<CopyWatermarks> watermarks;
  if (is_target && primary && listing) {
    watermarks = plan_copy_sources(configuration, collection.name(), name, *primary, *listing);
  }
  store_inventory(configuration, collection, name, refreshed_inventory(configuration, collection, repository, listing, *stats));
  if (is_target && primary) match_listed_snapshots(configuration, context, name, *primary, watermarks);
  // The callback runs after the inventory is stored.
  if (on_listed != nullptr && *on_listed) (*on_listed)(name);
}

}  // namespace quarrytide
