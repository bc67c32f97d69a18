/*
 * Builds the paths key of a snapshot's paths and finds, key by key, the groups of snapshots whose
 * newest member holds under a hundredth of an older member's recorded size.
 */
#include "engine/snapshot_groups.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quarrytide {

namespace {

constexpr std::uint64_t mebibyte = 1048576;

}  // namespace

// The texts come by value, so sorting leaves the caller's list alone; an empty list gives "", and
// {"/b","/a","/b"} gives "/a,/b".
std::string join_sorted_unique(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return fmt::format("{}", fmt::join(texts, ","));
}

std::vector<ShrunkGroup> find_shrunk_group(std::span<const std::string> keys,
                                           std::span<const SnapshotView> snapshots) {
  std::vector<ShrunkGroup> groups;
  for (const auto& key : keys) {
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
      if (join_sorted_unique(snapshots[i].paths) == key) members.push_back(i);
    }
    if (members.empty()) continue;
    std::size_t newest = members.front();
    for (std::size_t member : members) {
      // With >=, a later member with the same time replaces the earlier one, so ties go to the
      // later snapshot in the list.
      if (snapshots[member].time >= snapshots[newest].time) newest = member;
    }
    const auto& newest_size = snapshots[newest].size;
    // Without a recorded size for the newest snapshot there is nothing to compare, so this key
    // yields no group.
    if (!newest_size) continue;
    ShrunkGroup group{key, {}, newest, {}};
    for (std::size_t member : members) {
      const auto& size = snapshots[member].size;
      // Example: an older 200 MiB snapshot gives 2097152 after /100, and a 1 MiB newest (1048576)
      // is under that, so the older one joins. The newest never joins itself, since no size
      // divided by 100 exceeds that size.
      if (size && *size >= mebibyte && *size / 100 > *newest_size) {
        group.older.push_back(snapshots[member]);
        group.older_at.push_back(member);
      }
    }
    if (!group.older.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace quarrytide
