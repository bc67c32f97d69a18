// The snapshot listings that the snapshot pages browse: a snapshot's whole recursive listing, read
// once with rustic `ls` into a compact `SnapshotListing`, kept in memory while the bound on the
// bytes they hold allows; memory let go of (an evicted listing, a load's text) is given back to
// the system. One load a key at a time (other requests for that key wait for it); a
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
#include <span>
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

// The kind of a listed type: "dir", "symlink", everything else (fifos, sockets and devices too) a file.
EntryKind ls_entry_type(ListedKind kind);

// The listing of the listed items, in their order.
SnapshotListing build_snapshot_listing(std::span<const Listed> items);
// The listing of `ls --long --recursive` output, read line by line.
SnapshotListing read_snapshot_listing(std::string_view ls_text);

// What the cache counts for a stored listing: the bytes of the listing and of its key.
std::uint64_t listing_bytes(const ListingKey& key, const SnapshotListing& listing);

class ListingCache {
 public:
  explicit ListingCache(std::uint64_t byte_bound) : byte_bound_(byte_bound) {}
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  // The stored listing of the key; else waits for a load of it that runs, else runs `load`. A
  // loaded listing larger than the bound is given to the waiting requests but not stored;
  // storing one evicts the least recently used listings until the bound holds. After a load the
  // allocator's free memory goes back to the system.
  [[nodiscard]] ListingLoad get(const ListingKey& key, const std::function<ListingLoad()>& load);

  // Drops every stored listing, giving their memory back; loads that run go on.
  void clear();

  [[nodiscard]] bool contains(const ListingKey& key) const;
  // The bytes of the stored listings, as `listing_bytes` counts them.
  [[nodiscard]] std::uint64_t bytes() const;

 private:
  struct Flight {
    bool done = false;
    SharedListing listing;  // null when the load failed
  };
  struct Stored {
    SharedListing listing;
    std::uint64_t bytes = 0;
    std::list<ListingKey>::iterator use;
  };
  // Stores the listing; gives back the evicted ones, to be let go of once the lock is released.
  [[nodiscard]] std::vector<SharedListing> store(const ListingKey& key, SharedListing listing);

  const std::uint64_t byte_bound_;
  mutable std::mutex mutex_;
  std::condition_variable loaded_;
  std::map<ListingKey, Stored> stored_;
  std::list<ListingKey> recency_;  // most recently used first
  std::map<ListingKey, std::shared_ptr<Flight>> loading_;
  std::uint64_t total_bytes_ = 0;
};

// The server's cache: 64 MiB of listings, about 900,000 entries (a listing takes some 70 bytes an
// entry, a name of 12 letters included).
std::shared_ptr<ListingCache> new_listing_cache();

// `ls --long --recursive -- <id>` for the repository's profile, read into a listing.
// Escaped backslash pairs become "/" only for a snapshot of Windows-form paths.
[[nodiscard]] ListingLoad load_snapshot_listing(const Configuration& configuration, const Repository& repository,
                                                std::string_view snapshot_id, bool windows_form);

// The cached listing of (profile, id), loading it on a miss.
[[nodiscard]] ListingLoad cached_listing(ListingCache& cache, const ListingKey& key,
                                         const std::function<ListingLoad()>& load);

}  // namespace quarrytide
