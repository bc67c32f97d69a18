/*
 * Runs repository listings in the background. start_listing claims each (collection, repository)
 * pair in ListingsInProgress, and the task it spawns owns a shared ListingPairs that releases each
 * claimed pair exactly once: through finish as a listing is stored, or in the destructor for the
 * rest. The collection is marked changed on claiming and on each release. refresh_collection_task
 * is such a job; it refreshes the names still in the collection and stores "no longer configured"
 * for the others.
 */
#include "server/background_listings.hpp"

#include <algorithm>

#include "engine/listing_workers.hpp"
#include "server/fault.hpp"
#include "state/inventory.hpp"

namespace quarrytide {

// held_ starts as a copy of names_. names_ stays fixed for the job's plan, while held_ shrinks as
// pairs are released.
ListingPairs::ListingPairs(ListingsInProgress& listings, MarkCollectionChanged mark, std::string collection,
                           std::vector<std::string> names)
    : listings_(listings), mark_(std::move(mark)), collection_(std::move(collection)), names_(std::move(names)),
      held_(names_) {}

ListingPairs::~ListingPairs() {
  // The names are taken under the lock, but listings_ and mark_ are called outside it; the
  // collection is marked once for all of them.
  std::vector<std::string> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(held_);
  }
  for (const auto& name : left) listings_.erase(collection_, name);
  if (!left.empty() && mark_) mark_(collection_);
}

void ListingPairs::finish(std::string_view repository) {
  {
    std::lock_guard lock(mutex_);
    // Lookup and removal under one lock make a repeated finish, or one for a name never handed
    // over, do nothing.
    auto found = std::ranges::find(held_, repository);
    if (found == held_.end()) return;
    held_.erase(found);
  }
  listings_.erase(collection_, repository);
  if (mark_) mark_(collection_);
}

void start_listing(ListingsInProgress& listings, const MarkCollectionChanged& mark, const ListingSpawner& spawn,
                   const std::string& collection, const std::vector<std::string>& names, ListingJob job) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    // Only names whose insert succeeds are kept; a pair already being listed by another job is
    // skipped.
    if (listings.insert(collection, name)) kept.push_back(name);
  }
  if (mark) mark(collection);
  if (kept.empty()) return;
  // Owned by the task: released when the task ends, throws, or is dropped unstarted.
  auto pairs = std::make_shared<ListingPairs>(listings, mark, collection, std::move(kept));
  auto task = [pairs, job = std::move(job)]() mutable {
    try {
      job(*pairs);
    } catch (...) {  // the pairs are released below, so the repositories can be listed again
    }
    // Drops the task's reference as soon as the job ends instead of when the task object is
    // destroyed.
    pairs.reset();
  };
  try {
    // A spawn that throws is swallowed; the unstarted task is destroyed and the pairs released
    // with the last reference.
    spawn(std::move(task));
  } catch (...) {
  }
}

std::vector<std::string> collection_repository_names(const Collection& collection) {
  std::vector<std::string> names;
  for (const Repository& repository : collection.repositories()) names.push_back(repository.profile_name());
  return names;
}

ListingPlan plan_collection_listing(const std::optional<Collection>& collection, const std::vector<std::string>& names) {
  ListingPlan plan;
  if (collection) {
    for (const Repository& repository : collection->repositories()) {
      // Iterating the collection keeps its order, primary first, and skips repositories not
      // requested.
      if (std::ranges::count(names, repository.profile_name()) > 0) plan.refreshed.push_back(repository);
    }
  }
  for (const auto& name : names) {
    const bool belongs =
        std::ranges::any_of(plan.refreshed, [&](const Repository& r) { return r.profile_name() == name; });
    if (!belongs) plan.stale.push_back(name);
  }
  return plan;
}

void refresh_collection_task(const Configuration& configuration, ListingPairs& pairs,
                             const std::function<void(const Collection&)>& notify) {
  const std::optional<Collection> collection = find_collection(configuration, pairs.collection());
  const ListingPlan plan = plan_collection_listing(collection, pairs.names());
  if (collection) {
    // Each profile reported as listed releases its pair at once, while the rest of the refresh
    // continues.
    const OnListed on_listed = [&pairs](std::string_view profile) { pairs.finish(profile); };
    refresh_listing_spawner(configuration, *collection, plan.refreshed, &on_listed);
  }
  for (const auto& name : plan.stale) {
    // Without a store nothing is saved, but the pair is still released; the save result is
    // ignored.
    if (configuration.services->store) {
      const Inventory stale{configuration.services->now(),
                            std::unexpected(write_fault(Fault{Fault::NoLongerConfigured{}})), false};
      [[maybe_unused]] auto saved = save_inventory(*configuration.services->store, pairs.collection(), name, stale);
    }
    pairs.finish(name);
  }
  // notify runs only after every requested pair has been handled.
  if (collection && notify) notify(*collection);
}

}  // namespace quarrytide
