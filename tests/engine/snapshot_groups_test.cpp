/*
 * Checks join_sorted_unique, which sorts paths by byte value, drops duplicates and joins them with
 * commas, and find_shrunk_group, which reports a group whose newest snapshot has shrunk below a
 * hundredth of an older snapshot of at least one MiB. The helper snapshot builds a SnapshotView
 * with a time, an optional size and, by default, the path /home.
 */
#include "engine/snapshot_groups.hpp"

#include <gtest/gtest.h>

namespace quarrytide {
namespace {

TEST(PathsKey, SortsByBytesWithoutDuplicates) {
  EXPECT_EQ(join_sorted_unique({"b", "a", "b"}), "a,b");
  // Uppercase letters have lower byte values, so B sorts before a.
  EXPECT_EQ(join_sorted_unique({"b", "B", "a"}), "B,a,b");
  EXPECT_EQ(join_sorted_unique({}), "");
  EXPECT_EQ(join_sorted_unique({"/home"}), "/home");
}

SnapshotView snapshot(std::int64_t time, std::optional<std::uint64_t> size,
                      std::vector<std::string> paths = {"/home"}) {
  return SnapshotView{std::move(paths), Timestamp{time, 0}, size};
}

TEST(ShrunkGroups, NewestUnderAHundredthOfAnOlderMebibyteSnapshot) {
  struct Case {
    const char* label;
    std::vector<SnapshotView> snapshots;
    std::size_t older;
  };
  // The bound behaves as 1048576 / 100 in integer arithmetic, which is 10485, and the size must be
  // strictly below it: 10484 counts and 10485 does not. Snapshots with other paths than the key,
  // or a newest one with no size, never form a group.
  const Case cases[] = {
      {"exactly one MiB over 10484", {snapshot(1, 1048576), snapshot(2, 10484)}, 1},
      {"10485 is not under", {snapshot(1, 1048576), snapshot(2, 10485)}, 0},
      {"under one MiB never counts", {snapshot(1, 1048575), snapshot(2, 0)}, 0},
      {"newest without size", {snapshot(1, 1'000'000'000), snapshot(2, std::nullopt)}, 0},
      {"tie goes to the later in the list", {snapshot(2, 10), snapshot(2, 5'000'000)}, 0},
      {"other paths ignored", {snapshot(1, 5'000'000, {"/etc"}), snapshot(2, 10)}, 0},
  };
  const std::vector<std::string> keys{"/home"};
  for (const auto& c : cases) {
    auto groups = find_shrunk_group(keys, c.snapshots);
    // The count of older snapshots in the first group is compared, with zero when no group is
    // found.
    std::size_t older = groups.empty() ? 0 : groups[0].older.size();
    EXPECT_EQ(older, c.older) << c.label;
  }
}

}  // namespace
}  // namespace quarrytide
