/*
 * Looks up snapshots of one repository's listing grouped by their path key, built with
 * `snapshot_path_key`. The functions return newest snapshots per key, shrink holds, summary
 * totals, sources that have snapshots, and the paths of sources named in comma-joined texts. They
 * only read the listing: results are copies of snapshots or pointers into the given sources.
 */
#include "engine/path_sets.hpp"

#include <algorithm>
#include <map>

#include "engine/copy_watermarks.hpp"
#include "engine/snapshot_groups.hpp"
#include "engine/snapshot_listing.hpp"

namespace quarrytide {
namespace {

// Splits at every comma and keeps empty pieces without trimming; for example "a,,b" gives "a", "",
// "b", and "" gives one empty piece.
std::vector<std::string> split_paths(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    pieces.emplace_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return pieces;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::ranges::find(list, text) != list.end();
}

}  // namespace

// Each key scans the whole listing. A key with no snapshot, or none at or before the limit, yields
// none at its position, so the result always has one entry per key.
std::vector<std::optional<Snapshot>> newest_snapshots_by_paths(std::span<const Snapshot> listing,
                                                               std::span<const std::string> keys,
                                                               std::optional<Timestamp> limit) {
  std::vector<std::optional<Snapshot>> newest;
  for (const auto& key : keys) {
    const Snapshot* found = nullptr;
    for (const auto& snapshot : listing) {
      if (limit && snapshot.time > *limit) continue;
      if (snapshot_path_key(snapshot) != key) continue;
      // Using `>=` lets a later snapshot of equal time replace an earlier one.
      if (found == nullptr || snapshot.time >= found->time) found = &snapshot;
    }
    newest.push_back(found ? std::optional(*found) : std::nullopt);
  }
  return newest;
}

std::vector<ShrinkHold> shrunk_path_sets(std::span<const Snapshot> listing) {
  std::vector<SnapshotView> views;
  std::vector<std::string> keys;
  for (const auto& snapshot : listing) {
    std::optional<std::uint64_t> size;
    // A snapshot without a summary gets no size in its view.
    if (snapshot.summary) size = snapshot.summary->total_bytes_processed;
    views.push_back({snapshot.paths, snapshot.time, size});
    keys.push_back(snapshot_path_key(snapshot));
  }
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<ShrinkHold> holds;
  // The views were built in listing order, so the group's `newest` and `older_at` indices point
  // straight back into the listing.
  for (const auto& group : find_shrunk_group(keys, views)) {
    ShrinkHold hold{group.key, listing[group.newest], {}};
    for (std::size_t at : group.older_at) hold.held.push_back(listing[at]);
    holds.push_back(std::move(hold));
  }
  return holds;
}

std::optional<SummaryTotals> newest_summary_totals(std::span<const Snapshot> listing) {
  std::map<std::string, const Snapshot*> newest;
  for (const auto& snapshot : listing) {
    auto [at, added] = newest.try_emplace(snapshot_path_key(snapshot), &snapshot);
    // The strict `>` keeps the first of equal times, unlike `newest_snapshots_by_paths`, which
    // keeps the later.
    if (!added && snapshot.time > at->second->time) at->second = &snapshot;
  }
  std::optional<SummaryTotals> totals;
  for (const auto& [key, snapshot] : newest) {
    // A path set whose newest snapshot has no summary adds nothing, even when older snapshots of
    // it carry one.
    if (!snapshot->summary) continue;
    // The totals are created only at the first summary, so a listing without any summary gives
    // none.
    if (!totals) totals.emplace();
    totals->files += snapshot->summary->total_files_processed;
    totals->bytes += snapshot->summary->total_bytes_processed;
    totals->added += snapshot->summary->data_added_packed;
    totals->duration += snapshot->summary->backup_duration;
  }
  return totals;
}

std::vector<const BackupSource*> sources_with_host_snapshots(std::span<const BackupSource> sources,
                                                             std::span<const Snapshot> listing) {
  std::vector<const BackupSource*> found;
  for (const auto& source : sources) {
    // The source's key is compared with each snapshot's `snapshot_path_key`, and the host must
    // match as well.
    const std::string key = join_sorted_unique(source_snapshot_path(source));
    const bool has = std::ranges::any_of(listing, [&](const Snapshot& snapshot) {
      return snapshot.hostname == source.host && snapshot_path_key(snapshot) == key;
    });
    if (has) found.push_back(&source);
  }
  return found;
}

std::vector<std::string> held_back_paths(std::span<const BackupSource* const> sources,
                                         std::span<const std::string> texts) {
  std::vector<std::string> paths;
  for (const BackupSource* source : sources) {
    const bool named = std::ranges::any_of(texts, [&](const std::string& text) {
      return std::ranges::any_of(split_paths(text), [&](const std::string& piece) {
        // Names are matched exactly against the source's sources, snapshot paths and lexical
        // paths. Each named source adds all of its snapshot paths, and duplicates across sources
        // are kept.
        return contains(source->sources, piece) || contains(source->snapshot_paths, piece) ||
               contains(source->lexical_paths, piece);
      });
    });
    if (!named) continue;
    for (auto& path : source_snapshot_path(*source)) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace quarrytide
