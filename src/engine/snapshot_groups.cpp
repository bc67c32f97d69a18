#include "engine/snapshot_groups.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quarrytide {

namespace {

constexpr std::uint64_t mebibyte = 1048576;

}  // namespace

std::string join_sorted_unique(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return fmt::format("{}", fmt::join(texts, ","));
}

std::vector<ShrunkGroup> find_shrunk_group(std::span<const std::string> keys,
                                           std::span<const SnapshotView> snapshots) {
  std::vector<ShrunkGroup> groups;
  for (const auto& key : keys) {
    std::vector<const SnapshotView*> members;
    for (const auto& snapshot : snapshots) {
      if (join_sorted_unique(snapshot.paths) == key) members.push_back(&snapshot);
    }
    if (members.empty()) continue;
    const SnapshotView* newest = members.front();
    for (const auto* member : members) {
      if (member->time >= newest->time) newest = member;
    }
    if (!newest->size) continue;
    ShrunkGroup group{key, {}};
    for (const auto* member : members) {
      if (member->size && *member->size >= mebibyte && *member->size / 100 > *newest->size) {
        group.older.push_back(*member);
      }
    }
    if (!group.older.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace quarrytide
