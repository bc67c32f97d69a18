// Small functions over snapshot lists that the engine and the snapshot listings share: the paths
// key of a set of paths and the groups whose newest snapshot shrank. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace quarrytide {

// The paths key: the texts sorted by bytes, duplicates dropped, joined with ",".
std::string join_sorted_unique(std::vector<std::string> texts);

// A snapshot as these functions see it.
struct SnapshotView {
  std::vector<std::string> paths;
  Timestamp time;
  std::optional<std::uint64_t> size;  // bytes, when recorded
};

struct ShrunkGroup {
  std::string key;
  std::vector<SnapshotView> older;  // the snapshots of at least 1 MiB that the newest is under 1% of
  std::size_t newest = 0;             // the newest snapshot's index in the list given
  std::vector<std::size_t> older_at;  // the older ones' indices, in list order
};

// For each paths key in order, the group of snapshots with that key whose newest snapshot (by
// time; the later in the list on a tie) has a recorded size under a hundredth of an older
// one's.
std::vector<ShrunkGroup> find_shrunk_group(std::span<const std::string> keys,
                                           std::span<const SnapshotView> snapshots);

}  // namespace quarrytide
