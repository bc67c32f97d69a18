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
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.hpp"

namespace quarrytide {

enum class EntryKind : std::uint8_t { Dir, Symlink, File };

// One entry of a folder of a snapshot, as its listing gives it; the name is a view into the text
// of whoever holds the entry (a `SnapshotListing`'s names).
struct FolderEntry {
  std::optional<Timestamp> mtime;
  std::string_view name;
  std::uint64_t size = 0;
  EntryKind kind = EntryKind::File;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// A snapshot's contents: its folders (paths without a leading or trailing "/", the top is ""),
// each with its entries in listing order; every listed directory is a folder, also when empty.
// A listing of many entries stays small: every name is kept once in one block of text and the
// paths are never stored; a folder holds where its entries and its subfolders (by name) begin.
// Made by `add`ing each listed path and then `finish`; read only after that. Not copied: the
// entries' names point into the listing's own text (a move keeps them valid).
class SnapshotListing {
 public:
  SnapshotListing() = default;
  SnapshotListing(const SnapshotListing&) = delete;
  SnapshotListing& operator=(const SnapshotListing&) = delete;
  SnapshotListing(SnapshotListing&&) noexcept = default;
  SnapshotListing& operator=(SnapshotListing&&) noexcept = default;

  // An entry at `path` ("a/b/c": "c" in the folder "a/b", which is made with the folders above
  // it when missing); a directory is a folder of its own too.
  void add(std::string_view path, EntryKind kind, std::uint64_t size, std::optional<Timestamp> mtime);
  // Puts each folder's entries side by side and lets go of what only adding needed.
  void finish();

  // The entries of the folder at `path`, in listing order; none when there is no such folder.
  [[nodiscard]] std::optional<std::span<const FolderEntry>> folder(std::string_view path) const;
  [[nodiscard]] bool has_folder(std::string_view path) const;
  [[nodiscard]] std::size_t entry_count() const { return entries_.size(); }
  [[nodiscard]] std::size_t folder_count() const { return folders_.size(); }
  // The memory the listing holds, its own object included.
  [[nodiscard]] std::uint64_t bytes() const;

 private:
  struct Folder {
    std::uint32_t name_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t first_entry = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t first_subfolder = 0;  // in `subfolders_`
    std::uint32_t subfolder_count = 0;
  };
  struct Added {
    std::uint32_t folder = 0;
    std::uint32_t name_at = 0;
    std::uint32_t name_size = 0;
  };
  std::uint32_t folder_at(std::string_view path);
  std::uint32_t keep_name(std::string_view name);
  [[nodiscard]] std::string_view name_of(const Folder& folder) const;
  [[nodiscard]] const Folder* find_folder(std::string_view path) const;

  std::vector<char> names_;  // a vector: its block stays where it is when the listing moves
  std::vector<Folder> folders_;  // the top folder first
  std::vector<FolderEntry> entries_;
  std::vector<std::uint32_t> subfolders_;  // each folder's subfolders side by side, by name
  // Only while adding.
  std::vector<Added> added_;
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  };
  std::unordered_map<std::string, std::uint32_t, PathHash, std::equal_to<>> folder_index_;
  std::string last_folder_path_;
  std::uint32_t last_folder_ = 0;
};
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
