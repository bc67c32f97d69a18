// What the snapshot browser shows of one folder of a snapshot: the crumbs of its path and its
// entries, folders first, names in byte order. Pure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"

namespace quarrytide {

enum class EntryKind : std::uint8_t { Dir, Symlink, File };

// One entry of a folder of a snapshot, as its listing gives it.
struct FolderEntry {
  std::optional<Timestamp> mtime;
  std::string name;
  std::uint64_t size = 0;
  EntryKind kind = EntryKind::File;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// A snapshot's contents: folder path (no leading or trailing "/", the top is "") to its entries
// in listing order; every listed directory has a key, also when empty.
using SnapshotListing = std::map<std::string, std::vector<FolderEntry>, std::less<>>;
using SharedListing = std::shared_ptr<const SnapshotListing>;

// ("/", "") and then each segment with the path up to it: "/a/b" gives ("/", ""), ("a", "/a"),
// ("b", "/a/b"). Empty segments add nothing.
std::vector<std::pair<std::string, std::string>> path_crumbs(std::string_view path);

struct BrowseEntry {
  EntryKind kind = EntryKind::File;
  std::uint64_t size = 0;
  std::string name;
  std::string path;                 // the folder's path without trailing "/", "/", the name
  std::optional<std::string> time;  // local time to the minute, when the listing has one
  friend bool operator==(const BrowseEntry&, const BrowseEntry&) = default;
};

// The folder's entries, folders first, then by name byte by byte; the sort is stable. Only the
// `limit` entries of that order after the first `skip` are made, and only those up to them sorted.
std::vector<BrowseEntry> browse_entries(std::string_view folder, std::span<const FolderEntry> entries,
                                        std::size_t limit = SIZE_MAX, std::size_t skip = 0);

// A folder, a find, a comparison or a repository's snapshots shows at most this many rows.
inline constexpr std::size_t browse_page_rows = 1000;

// One page of a long list of `total` rows: the rows from `first` to `end`, and a link on to the
// rows that follow. The page's "from" is the list's first row that it shows.
struct RowWindow {
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t rows_not_shown = 0;        // the rows after this page's
  std::optional<std::size_t> next_from;  // the first row of the next page, when rows follow
  friend bool operator==(const RowWindow&, const RowWindow&) = default;
};

// The page of at most `browse_page_rows` rows that starts at row `from` (an empty one at the
// list's end when `from` lies beyond it).
RowWindow row_window(std::size_t total, std::size_t from);

}  // namespace quarrytide
