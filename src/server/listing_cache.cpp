/*
 * Caches snapshot listings by (profile, snapshot id) under a byte bound, evicting the least
 * recently used. `get` returns a stored listing or waits on a running load of the same key through
 * a shared `Flight`. Otherwise it runs the load itself with the lock released, then hands the
 * result to `store`, which evicts from the back of `recency_`. `load_snapshot_listing` produces
 * listings by running rustic `ls` and reading its text.
 */
#include "server/listing_cache.hpp"

#include "base/try.hpp"
#include "engine/run_context.hpp"
#include "engine/snapshot_browse.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"
#include "sys/free_memory.hpp"

namespace quarrytide {

namespace {

// Six listings of 100,000 entries fit, or one of 900,000.
constexpr std::uint64_t server_listing_byte_bound = std::uint64_t{64} << 20;

}  // namespace

// `Dir` and `Symlink` keep their kind; `Other`, `Special` and any other kind fall through to a
// file.
EntryKind ls_entry_type(ListedKind kind) {
  switch (kind) {
    case ListedKind::Dir:
      return EntryKind::Dir;
    case ListedKind::Symlink:
      return EntryKind::Symlink;
    case ListedKind::Other:
    case ListedKind::Special:
      break;
  }
  return EntryKind::File;
}

SnapshotListing build_snapshot_listing(std::span<const Listed> items) {
  SnapshotListing listing;
  for (const Listed& item : items) listing.add(item.path, ls_entry_type(item.kind), item.size, item.mtime);
  listing.finish();
  return listing;
}

SnapshotListing read_snapshot_listing(std::string_view ls_text) {
  SnapshotListing listing;
  read_long_listing(ls_text, [&](Listed&& item) {
    listing.add(item.path, ls_entry_type(item.kind), item.size, item.mtime);
  });
  listing.finish();
  return listing;
}

std::uint64_t listing_bytes(const ListingKey& key, const SnapshotListing& listing) {
  // Capacities rather than sizes, so the key strings' allocated storage is counted, plus the pair
  // itself.
  return listing.bytes() + key.first.capacity() + key.second.capacity() + sizeof(ListingKey);
}

ListingLoad ListingCache::get(const ListingKey& key, const std::function<ListingLoad()>& load) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (const auto found = stored_.find(key); found != stored_.end()) {
      // A hit moves to the front of `recency_`; `splice` keeps the iterator in `use` valid.
      recency_.splice(recency_.begin(), recency_, found->second.use);
      return found->second.listing;
    }
    const auto running = loading_.find(key);
    if (running == loading_.end()) break;
    const std::shared_ptr<Flight> flight = running->second;
    // The flight is held through its own pointer because its owner erases it from `loading_`
    // before waking the waiters.
    loaded_.wait(lock, [&] { return flight->done; });
    // After a failure the loop looks again. Another waiter may already run a new load, which this
    // one then waits for; otherwise it loads itself.
    if (flight->listing) return flight->listing;
    // That load failed: its error stays with its own request, and this one tries again.
  }
  const auto flight = std::make_shared<Flight>();
  loading_.emplace(key, flight);
  lock.unlock();

  ListingLoad loaded;
  try {
    loaded = load();
  } catch (...) {
    lock.lock();
    loading_.erase(key);
    flight->done = true;
    loaded_.notify_all();
    throw;
  }
  // A null listing counts as a failure, so a non-null `flight->listing` always means success.
  if (loaded && !*loaded) loaded = std::unexpected(std::string("no listing"));

  // Evicted listings are let go of only after the lock is released, so their destruction does not
  // hold up other requests.
  std::vector<SharedListing> evicted;
  lock.lock();
  loading_.erase(key);
  flight->done = true;
  if (loaded) {
    // Waiters get the listing even when `store` declines it for exceeding the bound.
    flight->listing = *loaded;
    evicted = store(key, *loaded);
  }
  loaded_.notify_all();
  lock.unlock();
  // The load's text and what reading it took are free now, and so is what was evicted unless a
  // request still holds it.
  evicted.clear();
  sys::give_back_free_memory();
  return loaded;
}

std::vector<SharedListing> ListingCache::store(const ListingKey& key, SharedListing listing) {
  std::vector<SharedListing> evicted;
  const std::uint64_t bytes = listing_bytes(key, *listing);
  // A listing larger than the whole bound is not stored and evicts nothing.
  if (bytes > byte_bound_) return evicted;
  // Example: with a 64 MiB bound, 60 MiB stored and a new 10 MiB listing, the oldest go until at
  // most 54 MiB remain.
  while (total_bytes_ + bytes > byte_bound_ && !recency_.empty()) {
    const auto oldest = stored_.find(recency_.back());
    total_bytes_ -= oldest->second.bytes;
    evicted.push_back(std::move(oldest->second.listing));
    stored_.erase(oldest);
    recency_.pop_back();
  }
  recency_.push_front(key);
  stored_.emplace(key, Stored{.listing = std::move(listing), .bytes = bytes, .use = recency_.begin()});
  total_bytes_ += bytes;
  return evicted;
}

void ListingCache::clear() {
  std::map<ListingKey, Stored> dropped;
  {
    const std::scoped_lock lock(mutex_);
    // Swapped out under the lock and destroyed after it, for the same reason as the evicted
    // listings in `get`.
    dropped.swap(stored_);
    recency_.clear();
    total_bytes_ = 0;
  }
  dropped.clear();
  sys::give_back_free_memory();
}

bool ListingCache::contains(const ListingKey& key) const {
  const std::scoped_lock lock(mutex_);
  return stored_.contains(key);
}

std::uint64_t ListingCache::bytes() const {
  const std::scoped_lock lock(mutex_);
  return total_bytes_;
}

std::shared_ptr<ListingCache> new_listing_cache() {
  return std::make_shared<ListingCache>(server_listing_byte_bound);
}

ListingLoad load_snapshot_listing(const Configuration& configuration, const Repository& repository,
                                  std::string_view snapshot_id, bool windows_form) {
  UnrecordedCalls sink;
  auto output = QT_TRY_WITH(invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder,
                                          {"ls", "--long", "--recursive", "--", std::string(snapshot_id)}, nullptr,
                                          false),
                            to_long_text);
  auto checked = QT_TRY_WITH(check_rustic_outcome(std::move(output)), to_long_text);
  // Done before reading, so the listing holds the converted paths.
  if (windows_form) checked.stdout_text = slash_backslash_pairs(checked.stdout_text);
  return std::make_shared<const SnapshotListing>(read_snapshot_listing(checked.stdout_text));
}

ListingLoad cached_listing(ListingCache& cache, const ListingKey& key, const std::function<ListingLoad()>& load) {
  return cache.get(key, load);
}

}  // namespace quarrytide
