// The snapshot listings that the snapshot pages browse: a snapshot's whole recursive listing, read
// once with rustic `ls` and turned into a map from folder to entries, kept in memory while the
// weight bound allows. One load a key at a time (other requests for that key wait for it); a
// failed load is never stored and hands the key to a waiting request. Safe from any thread; the
// lock is never held while rustic runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/browse_lists.hpp"
#include "rustic/stats.hpp"

namespace quarrytide {

struct Configuration;
struct Repository;

// The repository's profile name and the snapshot id exactly as asked for.
using ListingKey = std::pair<std::string, std::string>;
// What a load gives: the listing, or the failure's text with its causes.
using ListingLoad = std::expected<SharedListing, std::string>;

// The kind of a listed type: "dir", "symlink", everything else a file.
EntryKind ls_entry_type(ListedKind kind);

// The map of the listed items, in their order.
SnapshotListing build_snapshot_listing(const std::vector<Listed>& items);

// The number of entries over all folders.
std::uint64_t listing_weight(const ListingKey& key, const SnapshotListing& listing);

class ListingCache {
 public:
  explicit ListingCache(std::uint64_t weight_bound) : weight_bound_(weight_bound) {}
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  // The stored listing of the key; else waits for a load of it that runs, else runs `load`. A
  // loaded listing heavier than the bound is given to the waiting requests but not stored;
  // storing one evicts the least recently used listings until the bound holds.
  [[nodiscard]] ListingLoad get(const ListingKey& key, const std::function<ListingLoad()>& load);

  // Drops every stored listing; loads that run go on.
  void clear();

  [[nodiscard]] bool contains(const ListingKey& key) const;
  [[nodiscard]] std::uint64_t weight() const;

 private:
  struct Flight {
    bool done = false;
    SharedListing listing;  // null when the load failed
  };
  struct Stored {
    SharedListing listing;
    std::uint64_t weight = 0;
    std::list<ListingKey>::iterator use;
  };
  void store(const ListingKey& key, SharedListing listing);

  const std::uint64_t weight_bound_;
  mutable std::mutex mutex_;
  std::condition_variable loaded_;
  std::map<ListingKey, Stored> stored_;
  std::list<ListingKey> recency_;  // most recently used first
  std::map<ListingKey, std::shared_ptr<Flight>> loading_;
  std::uint64_t total_weight_ = 0;
};

// The server's cache: room for about 500,000 entries.
std::shared_ptr<ListingCache> new_listing_cache();

// `ls --long --recursive -- <id>` for the repository's profile, read into a listing.
// Escaped backslash pairs become "/" only for a snapshot of Windows-form paths.
[[nodiscard]] ListingLoad load_snapshot_listing(const Configuration& configuration, const Repository& repository,
                                                std::string_view snapshot_id, bool windows_form);

// The cached listing of (profile, id), loading it on a miss.
[[nodiscard]] ListingLoad cached_listing(ListingCache& cache, const ListingKey& key,
                                         const std::function<ListingLoad()>& load);

}  // namespace quarrytide
