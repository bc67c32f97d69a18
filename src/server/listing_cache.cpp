#include "server/listing_cache.hpp"

#include "engine/run_context.hpp"
#include "engine/snapshot_browse.hpp"
#include "profiles/collection.hpp"
#include "profiles/configuration.hpp"

namespace quarrytide {

namespace {

constexpr std::uint64_t server_listing_weight_bound = 500'000;

}  // namespace

EntryKind ls_entry_type(ListedKind kind) {
  switch (kind) {
    case ListedKind::Dir:
      return EntryKind::Dir;
    case ListedKind::Symlink:
      return EntryKind::Symlink;
    case ListedKind::Other:
      break;
  }
  return EntryKind::File;
}

SnapshotListing build_snapshot_listing(const std::vector<Listed>& items) {
  SnapshotListing listing;
  for (const Listed& item : items) {
    const std::string_view path = item.path;
    const auto slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto entries = listing.find(folder);
    if (entries == listing.end()) entries = listing.emplace(std::string(folder), std::vector<FolderEntry>{}).first;
    const EntryKind kind = ls_entry_type(item.kind);
    entries->second.push_back(FolderEntry{.mtime = item.mtime, .name = std::string(name), .size = item.size, .kind = kind});
    if (kind == EntryKind::Dir && !listing.contains(path)) listing.emplace(std::string(path), std::vector<FolderEntry>{});
  }
  return listing;
}

std::uint64_t listing_weight(const ListingKey&, const SnapshotListing& listing) {
  std::uint64_t weight = 0;
  for (const auto& [folder, entries] : listing) weight += entries.size();
  return weight;
}

ListingLoad ListingCache::get(const ListingKey& key, const std::function<ListingLoad()>& load) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (const auto found = stored_.find(key); found != stored_.end()) {
      recency_.splice(recency_.begin(), recency_, found->second.use);
      return found->second.listing;
    }
    const auto running = loading_.find(key);
    if (running == loading_.end()) break;
    const std::shared_ptr<Flight> flight = running->second;
    loaded_.wait(lock, [&] { return flight->done; });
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
  if (loaded && !*loaded) loaded = std::unexpected(std::string("no listing"));

  lock.lock();
  loading_.erase(key);
  flight->done = true;
  if (loaded) {
    flight->listing = *loaded;
    store(key, *loaded);
  }
  loaded_.notify_all();
  return loaded;
}

void ListingCache::store(const ListingKey& key, SharedListing listing) {
  const std::uint64_t weight = listing_weight(key, *listing);
  if (weight > weight_bound_) return;
  while (total_weight_ + weight > weight_bound_ && !recency_.empty()) {
    const auto oldest = stored_.find(recency_.back());
    total_weight_ -= oldest->second.weight;
    stored_.erase(oldest);
    recency_.pop_back();
  }
  recency_.push_front(key);
  stored_.emplace(key, Stored{.listing = std::move(listing), .weight = weight, .use = recency_.begin()});
  total_weight_ += weight;
}

void ListingCache::clear() {
  const std::scoped_lock lock(mutex_);
  stored_.clear();
  recency_.clear();
  total_weight_ = 0;
}

bool ListingCache::contains(const ListingKey& key) const {
  const std::scoped_lock lock(mutex_);
  return stored_.contains(key);
}

std::uint64_t ListingCache::weight() const {
  const std::scoped_lock lock(mutex_);
  return total_weight_;
}

std::shared_ptr<ListingCache> new_listing_cache() {
  return std::make_shared<ListingCache>(server_listing_weight_bound);
}

ListingLoad load_snapshot_listing(const Configuration& configuration, const Repository& repository,
                                  std::string_view snapshot_id, bool windows_form) {
  UnrecordedCalls sink;
  auto output = invoke_rustic(configuration, sink, repository.profile_name(), repository.profile->folder,
                              {"ls", "--long", "--recursive", "--", std::string(snapshot_id)}, nullptr,
                              false);
  if (!output) return std::unexpected(to_long_text(output.error()));
  auto checked = check_rustic_outcome(std::move(*output));
  if (!checked) return std::unexpected(to_long_text(checked.error()));
  const auto items = windows_form ? read_long_listing(slash_backslash_pairs(checked->stdout_text))
                                  : read_long_listing(checked->stdout_text);
  return std::make_shared<const SnapshotListing>(build_snapshot_listing(items));
}

ListingLoad cached_listing(ListingCache& cache, const ListingKey& key, const std::function<ListingLoad()>& load) {
  return cache.get(key, load);
}

}  // namespace quarrytide
