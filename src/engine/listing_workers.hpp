// The refresh of the listings of a collection's repositories: each repository on a worker thread
// of its own that lists and measures it at once, records whether it is missing, stores its
// inventory and, for a copy target, its lag behind the primary, whose listing is made once per
// refresh and shared. Results go only into the state store and the log; the caller just waits
// for every thread to end.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/collection.hpp"
#include "rustic/snapshot.hpp"

namespace quarrytide {

struct Configuration;

// The primary's listing of one refresh, computed on first demand and then shared read-only; a
// reader that comes while it is computed waits for it.
class PrimaryListing {
 public:
  PrimaryListing(const Configuration& configuration, const Collection& collection);
  const std::expected<std::vector<Snapshot>, std::string>& get();

 private:
  const Configuration& configuration_;
  const Collection& collection_;
  std::once_flag once_;
  std::optional<std::expected<std::vector<Snapshot>, std::string>> value_;
};

// Called with a repository's profile name when its refresh is finished.
using OnListed = std::function<void(std::string_view profile)>;

// The collections whose primary has no stored inventory, in the configuration's order. Only
// whether an entry is stored counts: nothing is parsed, and an entry that holds a failed listing
// or cannot be read counts as stored (a refresh writes it anew).
std::vector<Collection> find_repositories_to_list(const Configuration& configuration);

// Refreshes, all at once, every collection whose primary was never listed (the primary and
// every copy target), and waits for them.
void run_missing_listings(const Configuration& configuration);

// Refreshes the given repositories of the collection, each on a worker thread, while the
// primary's shared listing is made on a thread of its own; returns when all have ended.
void refresh_listing_spawner(const Configuration& configuration, const Collection& collection,
                             const std::vector<Repository>& repositories, const OnListed* on_listed);

// The body of one worker: the missing mark, the listing and the measure at once, the inventory,
// and a copy target's lag.
void refresh_listing_worker(const Configuration& configuration, const Collection& collection,
                            PrimaryListing& primary_listing, const OnListed* on_listed, const Repository& repository);

}  // namespace quarrytide
