// Listings of repositories in the background, outside runs: a repository of a collection is
// listed by at most one job at a time (its pair is in the `ListingsInProgress` from `start_listing`
// until the job releases it), and the collection is marked changed at both ends so that pages
// show the listing under way and then its result. The job runs on a thread that `spawn` provides
// and is never awaited.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "server/listings_in_progress.hpp"

namespace quarrytide {

using MarkCollectionChanged = std::function<void(std::string_view collection)>;
// Starts the task on another thread; throws when it cannot.
using ListingSpawner = std::function<void(std::function<void()> task)>;

// The pairs handed to one job. Each is released once: by `finish` as the job stores that
// repository's inventory, or, for whatever is left, when the job ends, throws or never starts.
class ListingPairs {
 public:
  ListingPairs(ListingsInProgress& listings, MarkCollectionChanged mark, std::string collection,
               std::vector<std::string> names);
  ~ListingPairs();
  ListingPairs(const ListingPairs&) = delete;
  ListingPairs& operator=(const ListingPairs&) = delete;

  const std::string& collection() const { return collection_; }
  const std::vector<std::string>& names() const { return names_; }
  // Releases the pair of the repository (nothing when it was released or never handed over) and
  // marks the collection changed.
  void finish(std::string_view repository);

 private:
  ListingsInProgress& listings_;
  MarkCollectionChanged mark_;
  std::string collection_;
  std::vector<std::string> names_;
  std::mutex mutex_;
  std::vector<std::string> held_;
};

using ListingJob = std::function<void(ListingPairs& pairs)>;

// Adds each pair not being listed yet and marks the collection changed (also when every name was
// dropped); then starts `job` with the names kept, unless none was kept.
void start_listing(ListingsInProgress& listings, const MarkCollectionChanged& mark, const ListingSpawner& spawn,
                   const std::string& collection, const std::vector<std::string>& names, ListingJob job);

// The primary's profile name, then each copy target's, in the collection's order.
std::vector<std::string> collection_repository_names(const Collection& collection);

// What a job of the collection lists: the requested repositories that belong to it, in the
// collection's order (primary first), and the requested names that no longer belong, in request
// order. Without the collection every name is stale.
struct ListingPlan {
  std::vector<Repository> refreshed;
  std::vector<std::string> stale;
};
ListingPlan plan_collection_listing(const std::optional<Collection>& collection, const std::vector<std::string>& names);

// The listing job of one collection against `configuration`: refreshes the requested
// repositories that still belong to the collection (the primary's shared listing always runs),
// releasing each pair as its inventory is stored; then stores "no longer configured" for every
// requested name that no longer belongs, in request order, releasing it; then, when the
// collection exists, hands it to `notify`.
void refresh_collection_task(const Configuration& configuration, ListingPairs& pairs,
                             const std::function<void(const Collection&)>& notify);

}  // namespace quarrytide
